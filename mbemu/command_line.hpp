// The command line of mbemu: its settings, and --help or --version.
#ifndef ORVANE_MBEMU_COMMAND_LINE_HPP
#define ORVANE_MBEMU_COMMAND_LINE_HPP

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>

#include "motherboard_port.hpp"
#include "options.hpp"

namespace mbemu {

struct options {
    in_addr address{htonl(INADDR_LOOPBACK)}; // to listen on
    std::uint16_t port = orvane::motherboard_port; // 0: any free port
    std::string dir;            // directory of the board images
    int board = 0;
    int input = 0;
    std::int64_t delay_ns = 0;   // datagram's arrival to the rising edge
    std::int64_t width_ns = 1000; // rising to falling edge
    std::int64_t jitter_ns = 0;   // up to this much more delay, drawn per command
    int stray = 0;                // stray pulses after each T0 pulse
    std::uint32_t drop_per_billion = 0;    // share of T0 commands ignored, in 1e-9
    std::optional<std::uint64_t> seed;     // of the draws; none: a random one
    std::optional<std::uint64_t> count;      // T0 commands before stopping
    std::optional<std::int64_t> timeout_ns;  // time before stopping
};

struct command_line {
    orvane::early_exit early = orvane::early_exit::none; // --help or --version: opts not read whole
    options opts;
};

// args: the words after the program's name; env_dir: $TSYNC_EMULATOR_DIR,
// or null. Each value is read as it comes, strictly. Throws
// orvane::usage_error.
command_line read_command_line(std::span<char *const> args, const char *env_dir);

std::string help_text();

} // namespace mbemu

#endif
