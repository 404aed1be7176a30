// zeromark: one T0 calibration run. Drains the board's time-stamp store,
// sends the T0 command to the motherboard, waits 0.1 s, reads back the
// board's first time stamp and, given a file name, reports it beside the PC
// send time and writes both to the T0 file. A run that took no trustworthy
// date says so on standard error, and with the strict status on, its status
// alone says so too; with the T0 record on, every run appends how it went
// to the record.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "civil.hpp"
#include "clock_check.hpp"
#include "command.hpp"
#include "config.hpp"
#include "cycles.hpp"
#include "errors.hpp"
#include "file.hpp"
#include "line.hpp"
#include "numbers.hpp"
#include "offset.hpp"
#include "options.hpp"
#include "orvane_core.hpp"
#include "output.hpp"
#include "standard_descriptors.hpp"
#include "t0file.hpp"
#include "time_image.hpp"
#include "tsync.hpp"

namespace {

using namespace orvane;
using zeromark::time_image;

constexpr const char *usage_text = "\n"
                                   " usage :\n"
                                   "         orvane_t0   motherboard_ip   [t0_filename]\n"
                                   "\n"
                                   "         ex1 : orvane_t0  192.168.1.101\n"
                                   "         ex2 : orvane_t0  192.168.1.101  ~/.orvane_t0\n"
                                   "\n";

constexpr const char *irig_picture = "%Y-%m-%d_%H:%M:%S.%e_UTC";
constexpr const char *pc_picture = "%Y-%m-%d_%H:%M:%S.%e";
constexpr const char *file_line1_picture = "%Y-%m-%d_%H:%M:%S.%e_UTC  # Irig_b clock\n";
constexpr const char *file_line2_picture = "%Y-%m-%d_%H:%M:%S.%e # System clock\n";

// What the run found, for the T0 record and the strict status; `file` is the
// record's, none when the record is off.
struct run_record {
    std::optional<std::string> file;
    bool strict = false;
    record::facts facts;
};

civil::instant instant_of_ns(std::int64_t ns)
{
    return civil::plus_ns(0, ns);
}

// A line on standard error, after what standard output holds so far, so
// that the two read in order where they go to one place.
void say(const std::string &line)
{
    flush_stdout();
    std::fprintf(stderr, "zeromark: %s\n", line.c_str());
}

// The board clock against the PC clock, as brdoffset measures it; none when
// the board does not give it.
std::optional<t0::offset_measurement> board_offset()
{
    try {
        return t0::measure_board(t0::cycle_board, t0::default_samples, t0::zone::utc);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The PC date at the send against true time: an unsynchronised clock gives
// it none, and the user is told.
void take_pc_clock(record::facts &f)
{
    f.pc_clock = t0::read_pc_clock();
    if (const auto &s = f.pc_clock->state; s && !s->sync)
        say("warning: the kernel calls the PC clock unsynchronised (maximum error " +
            exact_seconds(s->maximum_error_ns) + " s): the PC date has no bound against true time");
}

// The offset measured after the T0 read, judged against both clocks'
// bounds; a disagreement beyond them is said.
void judge_clocks(record::facts &f)
{
    if (!f.offset || !f.pc_clock)
        return;
    const t0::offset_measurement &m = *f.offset;
    f.clocks =
        t0::check_clocks(m.offset_ns, m.uncertainty_ns, t0::board_bound(m.sync, f.accuracy), t0::pc_bound(*f.pc_clock));
    if (f.clocks->disagree.value_or(false))
        say(std::string("warning: ") + t0::disagreement + " (board minus PC " + (m.offset_ns > 0 ? "+" : "") +
            exact_seconds(m.offset_ns) + " s): " + t0::explanation(*f.clocks));
}

const char *const no_stamp_text = "no time stamp arrived within 0.1 s of the T0 command";

// What a board failure's hint says to do (an access refused), on a line of
// its own.
void say_hint(const std::optional<t0::driver_failure> &failed)
{
    if (failed && !failed->hint().empty())
        say(failed->hint());
}

// The run after the UDP object's initialisation; the result is the status.
int run(t0::t0_command &command, int argc, char **argv, run_record &rec)
{
    if (argc < 2) {
        std::fputs(usage_text, stdout);
        return 1;
    }
    const bool recording = rec.file.has_value();
    record::facts &f = rec.facts;

    const t0::drain_cycle drain = t0::drain_board();
    f.stale = drain.count;
    // The transmit stamp is asked for before the clock reading, so that
    // nothing but the send lies between.
    command.connect(core::utils::value(argv[1]), recording);
    std::printf("Sending T0 signal to %s\n", argv[1]);
    const t0::send_times sent = command.send();
    f.pc_ns = sent.before_ns;
    take_pc_clock(f);
    if (recording)
        f.after_ns = sent.after_ns;

    if (const auto unusable = drain.failure()) {
        // The acquisition goes on with the command sent; run control must
        // not take an older T0 file for this run's.
        if (recording)
            f.tx_ns = command.transmit_stamp();
        f.result = record::outcome::board_unusable;
        f.error = unusable->what();
        say("board not usable: " + *f.error);
        say_hint(unusable);
        say("the T0 command was sent, but no T0 date was taken");
        if (argc > 2)
            say(std::string("T0 file ") + argv[2] + " left as it was");
        return 0;
    }
    command.wait_for_pulse();
    if (recording)
        f.tx_ns = command.transmit_stamp();
    const t0::read_cycle read = t0::read_board();
    t0::print_read(read);
    f.board = read.record();
    if (recording) {
        f.offset = board_offset();
        judge_clocks(f);
    }
    // As first_time() takes them: 1 January 1970 where nothing was read.
    std::uint8_t valid_flag = 0;
    std::uint32_t year = 1970, doy = 1, hour = 0, minute = 0, second = 0, ns = 0;
    t0::hand_out(read, &valid_flag, &year, &doy, &hour, &minute, &second, &ns);
    const auto [valid, t0] = tsync::first_time_of(valid_flag != 0, year, doy, hour, minute, second, ns);
    if (!valid) {
        f.result = record::outcome::invalid;
        const auto failed = read.failure();
        if (failed)
            f.error = failed->what();
        say_hint(failed);
        return 2;
    }
    if (!read.record() || read.stamp.doy == 0) {
        // The library hands out 1 March 1971 for an empty store: no date.
        f.result = record::outcome::no_stamp;
        f.error = no_stamp_text;
        say(std::string(no_stamp_text) +
            " (a wrong address, the motherboard off, the T0 cable out, or time-stamping off on the board?);"
            " no T0 date was taken");
        return 2;
    }
    f.result = record::outcome::dated;
    if (read.stamp.sync == 0)
        say("warning: the board was not synchronised to IRIG-B when it took the T0 stamp;"
            " the date is its free-running clock's");
    if (argc < 3)
        return 0;

    const char *name = argv[2];
    const civil::instant t0_at{t0.seconds, t0.nanoseconds}, sent_at = instant_of_ns(sent.before_ns);
    std::printf("Putting IRIG_B date T0  (%s)  to %s\n", time_image(t0_at, irig_picture).c_str(), name);
    std::printf("Putting PC system clock T0  (%s)  to %s\n", time_image(sent_at, pc_picture).c_str(), name);
    // The report lines come first wherever the T0 file goes (/dev/stdout).
    flush_stdout();
    t0file::write(name, time_image(t0_at, file_line1_picture) + time_image(sent_at, file_line2_picture));
    return 0;
}

// Whether this run keeps a record, and where, and whether its status is
// strict; the usage run keeps none, and its status is 1 either way.
void decide_record(run_record &rec, int argc, char **argv)
{
    if (argc < 2)
        return;
    const record::run_decision config = record::decide_run_from_environment();
    for (const std::string &warning : config.warnings)
        say("warning: " + warning);
    rec.file = config.record;
    rec.strict = config.strict;
    rec.facts.accuracy = config.accuracy;
    rec.facts.address = argv[1];
    if (argc > 2)
        rec.facts.file = argv[2];
}

// The strict status (zeromark(1), Run control): by itself it says whether
// this run dated T0 with the board synchronised.
int strict_status(const record::facts &f)
{
    switch (f.result) {
    case record::outcome::dated:
        return f.board && f.board->sync != 0 ? 0 : 4;
    case record::outcome::no_stamp:
    case record::outcome::invalid:
        return 2;
    case record::outcome::board_unusable:
        return 3;
    case record::outcome::error:
        break;
    }
    return 1;
}

// What the command line asks for before a run may touch anything: -h,
// --help or --version anywhere, else an argument beginning with '-', which
// is no address and no T0 file name zeromark writes (an option typed by
// mistake would otherwise fire T0, or name the T0 file).
enum class asked { run, help, version, refused };

asked screen(int argc, char **argv, std::string &refused)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help")
            return asked::help;
        if (a == "--version")
            return asked::version;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') {
            refused = argv[i];
            return asked::refused;
        }
    return asked::run;
}

// Answers what screen() found but a run; the status.
int answer(asked what, const std::string &refused)
{
    if (what == asked::version) {
        std::fputs(version_line("zeromark").c_str(), stdout);
    } else {
        std::fputs(usage_text, stdout);
        if (what == asked::refused)
            say("unknown option '" + refused + "': an address or a T0 file name never begins with '-'");
    }
    check_stdout();
    return what == asked::refused ? 1 : 0;
}

// Appends the run's record, when it is on; a record that cannot be written
// changes nothing else.
void keep_record(run_record &rec, int status)
{
    if (!rec.file)
        return;
    record::facts &f = rec.facts;
    f.status = status;
    record::identify(f);
    try {
        record::append(*rec.file, record::line_of(f));
    } catch (const std::exception &e) {
        say("warning: cannot write T0 record " + *rec.file + ": " + e.what());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A vanished reader of standard output is a failed write, not a kill.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 1;
    std::optional<std::string> failure;
    run_record rec;
    try {
        // Else the UDP socket or the T0 file could take a closed one, and the
        // lines printed for the user would go to the motherboard or into the
        // file.
        hold_standard_descriptors_or_fail();
        std::string refused;
        if (const asked what = screen(argc, argv, refused); what != asked::run)
            return answer(what, refused);
        // Before the UDP object, so that a failure of its own is recorded too.
        decide_record(rec, argc, argv);
        t0::t0_command command;
        status = run(command, argc, argv, rec);
        // Everything written to standard output has to have reached it.
        check_stdout();
    } catch (const std::exception &e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The UDP object is finalised by now; the report comes after it.
    if (failure) {
        say(*failure);
        status = 1;
        rec.facts.result = record::outcome::error;
        rec.facts.error = failure;
    }
    if (rec.strict)
        status = strict_status(rec.facts);
    keep_record(rec, status);
    return status;
}
