// mbemu's misbehaviour on purpose: which commands it ignores and how much
// delay it adds, drawn from a seeded sequence so that a run can be had
// again (the same seed and commands give the same draws on every build).
#ifndef ORVANE_MBEMU_DRAWS_HPP
#define ORVANE_MBEMU_DRAWS_HPP

#include <cstdint>

namespace mbemu {

class draws {
  public:
    explicit draws(std::uint64_t seed) : state_(seed) {}
    // True for a share of the calls: drop_per_billion / 1e9. Draws nothing
    // when the share is 0.
    bool drop(std::uint32_t drop_per_billion);
    // Uniform over 0..jitter_ns, both ends included. Draws nothing when
    // jitter_ns is 0.
    std::int64_t jitter(std::int64_t jitter_ns);

  private:
    std::uint64_t next(); // splitmix64
    std::uint64_t state_;
};

} // namespace mbemu

#endif
