// zeromark: one T0 calibration run. Drains the board's time-stamp store,
// sends the T0 command to the motherboard, waits 0.1 s, reads back the
// board's first time stamp and, given a file name, reports it beside the PC
// send time and writes both to the T0 file. A run that took no trustworthy
// date says so on standard error; with the T0 record on, every run appends
// how it went to the record.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "board_device.hpp"
#include "caltime.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "motherboard_port.hpp"
#include "offset.hpp"
#include "orvane_core.hpp"
#include "output.hpp"
#include "record_config.hpp"
#include "standard_descriptors.hpp"
#include "t0_wait.hpp"
#include "t0file.hpp"
#include "t0record.hpp"
#include "tsync.hpp"
#include "tx_stamp.hpp"

namespace {

namespace syst_io = core::com::udp_io::syst_io;
namespace t0_cal = core::syst::commands::t0_cal;

// Names the command "orvane_t0" whatever it was started as: fixed, users
// and their scripts know this text.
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

// What the run found, for the T0 record; `file` is the record's, none when
// the record is off.
struct run_record {
    std::optional<std::string> file;
    t0record::facts facts;
};

std::int64_t ns_of(caltime::instant t)
{
    return t.seconds * orvane::ns_per_s + t.nanoseconds;
}

// "TSYNC_open on /dev/tsyncpci0 failed with code 1: the driver's text".
std::string describe(const tsync::call_failure &f)
{
    return f.call + " on " + f.device + " failed with code " + std::to_string(f.code) + ": " + f.text;
}

// A line on standard error, after what standard output holds so far, so
// that the two read in order where they go to one place.
void say(const std::string &line)
{
    orvane::flush_stdout();
    std::fprintf(stderr, "zeromark: %s\n", line.c_str());
}

// The board clock against the PC clock, as brdoffset measures it; none when
// the board does not give it.
std::optional<timing::offset_measurement> board_offset()
{
    try {
        orvane::board board;
        if (board.open(0) != TSYNC_SUCCESS)
            return std::nullopt;
        const auto m = timing::measure_offset(board.get(), timing::default_samples, timing::zone::utc);
        if (board.close() != TSYNC_SUCCESS)
            return std::nullopt;
        return m;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

const char *const no_stamp_text = "no time stamp arrived within 0.1 s of the T0 command";

// The run after the UDP object's initialisation; the result is the status.
int run(syst_io::object &udp, int argc, char **argv, run_record &rec)
{
    if (argc < 2) {
        std::fputs(usage_text, stdout);
        return 1;
    }
    const bool recording = rec.file.has_value();
    t0record::facts &f = rec.facts;

    const tsync::drain_report drain = tsync::drain_store();
    f.stale = drain.stamps;
    udp.set_connection(core::utils::value(argv[1]), 0, orvane::motherboard_port);
    // Before the clock reading, so that nothing but the send lies between.
    if (recording)
        orvane::tx_stamp::request(udp.fd());
    std::printf("Sending T0 signal to %s\n", argv[1]);

    const auto message = t0_cal::new_msg(1);
    // Nothing but the send may lie between the clock reading and the
    // datagram: the reading is the PC's date of the T0 command.
    const caltime::instant sent_at = caltime::now();
    udp.send(message, 1);
    if (recording)
        f.after_ns = orvane::realtime_ns();
    f.pc_ns = ns_of(sent_at);

    if (drain.failure) {
        // The acquisition goes on with the command sent; run control must
        // not take an older T0 file for this run's.
        if (recording)
            f.tx_ns = orvane::tx_stamp::take(udp.fd());
        f.result = t0record::outcome::board_unusable;
        f.error = describe(*drain.failure);
        say("board not usable: " + *f.error);
        say("the T0 command was sent, but no T0 date was taken");
        if (argc > 2)
            say(std::string("T0 file ") + argv[2] + " left as it was");
        return 0;
    }
    // A signal never shortens the wait.
    orvane::sleep_until_monotonic(orvane::monotonic_ns() + orvane::t0_wait_ns);
    if (recording)
        f.tx_ns = orvane::tx_stamp::take(udp.fd());
    const tsync::read_report read = tsync::read_first_stamp();
    f.board = read.record;
    if (recording)
        f.offset = board_offset();
    const auto [valid, t0] = tsync::first_time(read);
    if (!valid) {
        f.result = t0record::outcome::invalid;
        if (read.failure)
            f.error = describe(*read.failure);
        return 2;
    }
    if (!read.has_stamp()) {
        // The library hands out 1 March 1971 for an empty store: no date.
        f.result = t0record::outcome::no_stamp;
        f.error = no_stamp_text;
        say(std::string(no_stamp_text) +
            " (a wrong address, the motherboard off, the T0 cable out, or time-stamping off on the board?);"
            " no T0 date was taken");
        return 2;
    }
    f.result = t0record::outcome::dated;
    if (read.record->sync == 0)
        say("warning: the board was not synchronised to IRIG-B when it took the T0 stamp;"
            " the date is its free-running clock's");
    if (argc < 3)
        return 0;

    const char *name = argv[2];
    std::printf("Putting IRIG_B date T0  (%s)  to %s\n", caltime::format(t0, irig_picture).c_str(), name);
    std::printf("Putting PC system clock T0  (%s)  to %s\n", caltime::format(sent_at, pc_picture).c_str(), name);
    // The report lines come first wherever the T0 file goes (/dev/stdout).
    orvane::flush_stdout();
    t0file::write(name, caltime::format(t0, file_line1_picture) + caltime::format(sent_at, file_line2_picture));
    return 0;
}

// Whether this run keeps a record, and where; the usage run keeps none.
void decide_record(run_record &rec, int argc, char **argv)
{
    if (argc < 2)
        return;
    const orvane::record_config::decision config = orvane::record_config::decide_from_environment();
    if (!config.warning.empty())
        say("warning: " + config.warning);
    rec.file = config.record;
    rec.facts.address = argv[1];
    if (argc > 2)
        rec.facts.file = argv[2];
}

// Appends the run's record, when it is on; a record that cannot be written
// changes nothing else.
void keep_record(run_record &rec, int status, const std::optional<std::string> &failure)
{
    if (!rec.file)
        return;
    t0record::facts &f = rec.facts;
    f.status = status;
    if (failure) {
        f.result = t0record::outcome::error;
        f.error = failure;
    }
    t0record::identify(f);
    const std::string why = t0record::append(*rec.file, t0record::line(f));
    if (!why.empty())
        say("warning: cannot write T0 record " + *rec.file + ": " + why);
}

// Else the UDP socket or the T0 file could take a closed one, and the lines
// printed for the user would go to the motherboard or into the file.
void hold_standard_descriptors()
{
    if (!orvane::hold_standard_descriptors())
        throw orvane::failure("cannot hold standard descriptors: " + std::string(std::strerror(errno)));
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
        hold_standard_descriptors();
        // Before the UDP object, so that a failure of its own is recorded too.
        decide_record(rec, argc, argv);
        syst_io::object udp;
        udp.initialize();
        status = run(udp, argc, argv, rec);
        // Everything written to standard output has to have reached it.
        orvane::check_stdout();
    } catch (const std::exception &e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The UDP object is finalised by now; the report comes after it.
    if (failure) {
        say(*failure);
        status = 1;
    }
    keep_record(rec, status, failure);
    return status;
}
