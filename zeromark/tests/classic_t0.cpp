// The T0 file written the classic way, to hold zeromark against: exactly
// fopen(NAME, "w"), the two lines with fputs, fclose. Exit status 0, or 1
// with the reason (strerror) on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: classic_t0 NAME LINE1 LINE2\n", stderr);
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "w");
    if (!f) {
        std::fprintf(stderr, "%s\n", std::strerror(errno));
        return 1;
    }
    std::fputs(argv[2], f);
    std::fputs(argv[3], f);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "%s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
