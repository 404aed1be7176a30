// Drains the store through the tsync unit: the C++ headers as installed.
#include <orvane-tsync/tsync.hpp>

#include <cstdio>

int main()
{
    const bool usable = tsync::check_and_reset();
    std::printf("check_and_reset: %s\n", usable ? "true" : "false");
    return usable ? 0 : 1;
}
