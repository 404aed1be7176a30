// tsyncemu's commands on the board images: a table of their names, their
// options and what each does, and the reading of a command's words by it.
#ifndef ORVANE_EMULATOR_TSYNCEMU_COMMANDS_HPP
#define ORVANE_EMULATOR_TSYNCEMU_COMMANDS_HPP

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "options.hpp"

namespace tsyncemu {

struct command;

// A command's words, read.
struct command_line {
    orvane::early_exit early = orvane::early_exit::none; // --help or --version: nothing more was read
    const command *what = nullptr;
    int index = 0;                                          // the board's
    std::vector<std::string> words;                         // the operands after the index
    std::map<std::string, std::string, std::less<>> options; // "--frozen" -> its value, "" for a switch
};

// Reads words: a command's name and what follows it. Throws
// orvane::usage_error for an unknown command or option, an option given
// twice or to a command that takes none such, a missing or bad board index,
// too few or too many words.
command_line read_command(std::span<char *const> words);

// Runs a command read, on board line.index of the board directory dir; what
// it prints goes to standard output. Throws orvane::usage_error for a word
// that the command cannot take, emu::board_failure when the board cannot
// be used, orvane::failure when the command cannot be carried out.
void run_command(const std::string &dir, const command_line &line);

} // namespace tsyncemu

#endif
