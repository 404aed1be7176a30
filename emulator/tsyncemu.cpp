// tsyncemu: the control tool of the emulated board (tsyncemu(1)).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "program.hpp"
#include "tsyncemu_commands.hpp"
#include "tsyncemu_exec.hpp"

namespace {

using orvane::usage_error;

const char *const help_text =
    "Usage: tsyncemu [--dir DIR] COMMAND ARGS...\n"
    "       tsyncemu exec [--dir DIR] [--] PROGRAM [ARG]...\n"
    "Control the emulated time-code boards (board images DIR/tsyncpciINDEX).\n"
    "DIR defaults to $TSYNC_EMULATOR_DIR.\n\n"
    "exec runs PROGRAM with the emulated libtsync.so in place of the board's own\n"
    "library, its boards in DIR; its status is the program's (125: tsyncemu\n"
    "failed, 126: PROGRAM cannot run, 127: PROGRAM not found).\n\n"
    "Commands:\n"
    "  create INDEX [--frozen TIME | --offset NS] [--no-sync] [--force]\n"
    "  show INDEX\n"
    "  set INDEX hw-ts on|off\n"
    "  set INDEX input PIN ts on|off\n"
    "  set INDEX input PIN edge rising|falling\n"
    "  set INDEX sync on|off\n"
    "  set INDEX frozen TIME | set INDEX offset NS\n"
    "  stamp INDEX INPUT [--edge rising|falling] [--at TIME]\n"
    "  push INDEX YEAR DOY HOUR MIN SEC NS [SYNC]\n"
    "  fault INDEX OP RC [--after K] [--times N]\n"
    "  clear-faults INDEX [OP]\n"
    "  leds INDEX\n"
    "  calls INDEX\n"
    "  remove INDEX\n\n"
    "TIME is UTC YYYY-MM-DDTHH:MM:SS[.FRACTION][Z]. OP is a driver operation without\n"
    "\"TSYNC_\" (open, close, HW_getTime, HW_getTsData, HW_getTsSingle, HW_setTsEnable,\n"
    "GI_setEdge, GI_setTsEnable, CS_setYear, EC_setMode, EC_setState).\n"
    "Options take their values as the next word or after \"=\".\n"
    "Exit status: 0 success, 1 failure or wrong command line.\n"
    "Options: --help, --version.\n";

constexpr orvane::option_spec dir_option[] = {{"--dir", true}};

// The options before a command or a program: --dir, once. The first word
// that is none ends them.
orvane::option_reading read_dir_option(std::span<char *const> words, std::optional<std::string> &dir)
{
    return orvane::read_options(
        words, dir_option,
        [&](std::string_view, std::string_view value) {
            if (dir)
                throw usage_error("option --dir given twice");
            dir = value;
        },
        {});
}

// The board directory: --dir's, else $TSYNC_EMULATOR_DIR.
std::string board_directory(const std::optional<std::string> &dir)
{
    const char *env = std::getenv("TSYNC_EMULATOR_DIR");
    if (!dir && (!env || !*env))
        throw orvane::failure("no board directory: give --dir DIR or set TSYNC_EMULATOR_DIR");
    std::string chosen = dir ? *dir : env;
    if (chosen.empty())
        throw usage_error("empty board directory");
    return chosen;
}

// tsyncemu exec [--dir DIR] [--] PROGRAM [ARG]...; dir: a --dir given
// before exec. As env(1) and its kin do, it ends with the program's status
// once the program runs, and with statuses of its own before: 126 or 127
// when the program does not start, 125 when tsyncemu fails, its command
// line included. Returns only when the program did not start. The program
// gets SIGPIPE as tsyncemu got it (sigpipe), not as run_program set it.
int exec_command(std::optional<std::string> dir, std::span<char *const> words, const struct sigaction &sigpipe)
{
    try {
        const auto reading = read_dir_option(words, dir);
        if (orvane::print_early_exit(reading.early, "tsyncemu", help_text))
            return 0;
        const auto program = words.subspan(static_cast<std::size_t>(reading.next));
        if (program.empty())
            throw usage_error("exec needs a program to run");
        const std::string chosen = board_directory(dir);
        sigaction(SIGPIPE, &sigpipe, nullptr);
        emu::exec_with_emulator(chosen, std::vector<std::string>(program.begin(), program.end()));
    } catch (const usage_error &e) {
        orvane::report_usage_error("tsyncemu", e);
    } catch (const emu::program_not_started &e) {
        std::fprintf(stderr, "tsyncemu: %s\n", e.what());
        return e.status();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tsyncemu: %s\n", e.what());
    }
    return emu::exec_failed;
}

} // namespace

int main(int argc, char **argv)
{
    struct sigaction sigpipe{};
    sigaction(SIGPIPE, nullptr, &sigpipe);
    const auto args = orvane::arguments_of(argc, argv);
    return orvane::run_program("tsyncemu", [&] {
        std::optional<std::string> dir;
        const auto reading = read_dir_option(args, dir);
        if (orvane::print_early_exit(reading.early, "tsyncemu", help_text))
            return 0;
        const auto words = args.subspan(static_cast<std::size_t>(reading.next));
        if (!words.empty() && std::string_view(words[0]) == "exec")
            return exec_command(dir, words.subspan(1), sigpipe);
        const auto line = tsyncemu::read_command(words);
        if (!orvane::print_early_exit(line.early, "tsyncemu", help_text))
            tsyncemu::run_command(board_directory(dir), line);
        return 0;
    });
}
