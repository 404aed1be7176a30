#include "draws.hpp"

namespace mbemu {

std::uint64_t draws::next()
{
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

bool draws::drop(std::uint32_t drop_per_billion)
{
    if (drop_per_billion == 0)
        return false;
    // The bias of the remainder is below 1e-10: nothing a test can see.
    return next() % 1'000'000'000U < drop_per_billion;
}

std::int64_t draws::jitter(std::int64_t jitter_ns)
{
    if (jitter_ns <= 0)
        return 0;
    return static_cast<std::int64_t>(next() % (static_cast<std::uint64_t>(jitter_ns) + 1));
}

} // namespace mbemu
