// The floor of a T0 run's wall time: a program that only waits as zeromark
// waits between the send and the board read.
#include "clock.hpp"
#include "command.hpp"

int main()
{
    orvane::sleep_until_monotonic(orvane::monotonic_ns() + orvane::t0::t0_wait_ns);
    return 0;
}
