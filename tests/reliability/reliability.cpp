/*
 * Provides the shared helpers of the reliability tests: reading and seeding emulated board images,
 * the fault sweep that drives a tool once per injected driver failure, wrappers that run a command
 * under strace and parse its log, a loopback UDP sender, and mbemu started in the background.
 * sweep builds each run on frozen_board, turns the case's argv into a command through
 * hooks.command, then checks the result against the board read back with load_board. trace_run
 * depends on under_strace, and strace-based tests are meant to check working_strace first.
 */
#include "reliability.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvane_core.hpp"

namespace rel {

std::optional<emu::board> load_board(const std::string &dir)
{
    // Only board_failure is turned into nullopt; any other exception from reading the image still
    // propagates to the caller.
    try {
        return emu::read_image(emu::image_path(dir, 0));
    } catch (const emu::board_failure &) {
        return std::nullopt;
    }
}

emu::board frozen_board()
{
    emu::board b;
    b.clock.frozen = true;
    // The extra 45 ns shows up as the nanosecond field of stamps and time reads, so tools that
    // print nanoseconds can be checked exactly.
    b.clock.frozen_utc_ns = 1704438189LL * 1000000000LL + 45;
    return b;
}

std::vector<std::string> board_env(const std::string &dir)
{
    return {"TSYNC_EMULATOR_DIR=" + dir};
}

// ---- fault sweeps ----------------------------------------------------------

void PrintTo(const sweep_case &c, std::ostream *os)
{
    *os << c.name << " rc " << c.rc << ':';
    for (const auto &a : c.argv)
        *os << " [" << a << ']';
}

std::string expand(std::string text, const sweep_case &c, const std::string &dir)
{
    // {err} is the tools' error line built from rc_text of the case's code; {rc} is the bare
    // number, so rc -5 gives "-5".
    text = replace_all(std::move(text), "{err}", std::string("  Error: ") + emu::rc_text(c.rc) + ".\n");
    text = replace_all(std::move(text), "{rc}", std::to_string(c.rc));
    return replace_all(std::move(text), "{dir}", dir);
}

void sweep(const sweep_case &c, const sweep_hooks &hooks)
{
    // The operations the program uses, in the order of their first call.
    std::vector<emu::op> ops;
    // Splits clean_calls on single spaces and keeps each operation once, in order of first use:
    // "open HW_getTime close" gives open, HW_getTime, close.
    for (std::size_t start = 0; start < c.clean_calls.size();) {
        auto end = c.clean_calls.find(' ', start);
        if (end == std::string::npos)
            end = c.clean_calls.size();
        const auto o = emu::op_from_name(c.clean_calls.substr(start, end - start));
        ASSERT_TRUE(o.has_value()) << c.clean_calls;
        if (std::find(ops.begin(), ops.end(), *o) == ops.end())
            ops.push_back(*o);
        start = end + 1;
    }
    std::vector<bool> met(c.rows.size(), false);
    constexpr unsigned max_calls = 64; // far more than any program makes
    for (const emu::op o : ops) {
        // For each operation, nth rises until a run never meets its fault; that run is the clean
        // one and ends the loop. For brdclock, open nth 0 hits its row and open nth 1 runs clean.
        // Reaching max_calls fails the case.
        for (unsigned nth = 0; nth <= max_calls; ++nth) {
            ASSERT_LT(nth, max_calls) << "the fault keeps being met";
            SCOPED_TRACE(std::string(emu::op_name(o)) + " call " + std::to_string(nth) + " fails");
            testsupport::temp_dir dir;
            emu::board b = frozen_board();
            if (hooks.prepare)
                hooks.prepare(dir.path(), b);
            // A single rule fails only the nth call of o; an empty fault list afterwards is how
            // the run shows that the call was reached.
            b.faults = {emu::fault_rule{o, c.rc, nth, 1}};
            ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir.path(), 0), b));

            std::vector<std::string> argv;
            for (const auto &a : c.argv)
                argv.push_back(expand(a, c, dir.path()));
            testsupport::result r = testsupport::run(hooks.command(dir.path(), argv));
            ASSERT_FALSE(r.timed_out);
            ASSERT_EQ(r.signal, 0);
            const auto after = load_board(dir.path());
            ASSERT_TRUE(after.has_value());
            const bool hit = after->faults.empty();

            const fault_row *row = nullptr;
            if (hit) {
                for (std::size_t i = 0; i < c.rows.size(); ++i)
                    if (c.rows[i].op == o && c.rows[i].nth == nth) {
                        row = &c.rows[i];
                        met[i] = true;
                    }
                // A met fault without a row is reported and the sweep goes on to the next nth, so
                // every unexpected fault in the case is listed.
                if (!row) {
                    ADD_FAILURE() << "a fault no row expects; stdout:\n"
                                  << r.out << "status " << r.status << ", calls " << calls_of(*after);
                    continue;
                }
            }
            // hooks.after runs before any comparison and gets r by reference, so it can mask
            // varying stdout first.
            if (hooks.after)
                hooks.after(dir.path(), row, r);
            EXPECT_EQ(r.err, row ? expand(row->err, c, dir.path()) : "");
            if (!row) {
                EXPECT_EQ(r.out, expand(c.clean_out, c, dir.path()));
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(calls_of(*after), c.clean_calls);
                EXPECT_EQ(after->open_handles, 0u);
                break;
            }
            int status = row->status;
            // pending_status is settled per code: 2 when rc_text holds "RC_CHG_PENDING", otherwise
            // 1.
            if (status == pending_status)
                status = std::string(emu::rc_text(c.rc)).find("RC_CHG_PENDING") != std::string::npos ? 2 : 1;
            EXPECT_EQ(r.out, expand(row->out, c, dir.path()));
            EXPECT_EQ(r.status, status);
            EXPECT_EQ(calls_of(*after), expand(row->calls, c, dir.path()));
            EXPECT_EQ(after->open_handles, row->handles);
        }
    }
    // Each row must be met at least once, so a row that no run produces also fails the case.
    for (std::size_t i = 0; i < c.rows.size(); ++i)
        EXPECT_TRUE(met[i]) << "never met: " << emu::op_name(c.rows[i].op) << " call " << c.rows[i].nth;
}

// ---- strace ----------------------------------------------------------------

testsupport::missing working_strace()
{
    if (testsupport::missing m = testsupport::tool("strace"); !m.why.empty())
        return m;
    // The probe runs once per process and traces /bin/true with trace=none. Only a nonzero status
    // or a thrown run counts as a failure, and only the first line of strace's stderr is kept.
    static const std::string why_not = [] {
        testsupport::command cmd;
        cmd.program = testsupport::find_tool("strace");
        cmd.argv = {"strace", "-o", "/dev/null", "-e", "trace=none", "--", "/bin/true"};
        cmd.timeout = std::chrono::milliseconds(10000);
        try {
            const auto r = testsupport::run(cmd);
            return r.status == 0 ? std::string() : "strace cannot trace here: " + r.err.substr(0, r.err.find('\n'));
        } catch (const std::exception &e) {
            return std::string("strace cannot trace here: ") + e.what();
        }
    }();
    return {why_not, false};
}

std::vector<std::string> inject(const std::string &syscall, const std::string &action, std::optional<unsigned> ordinal)
{
    // inject("nanosleep", "retval=0", 3) gives -e trace=nanosleep -e
    // inject=nanosleep:retval=0:when=3; without an ordinal the ":when" part is left off.
    return {"-e", "trace=" + syscall, "-e",
            "inject=" + syscall + ":" + action + (ordinal ? ":when=" + std::to_string(*ordinal) : "")};
}

testsupport::command under_strace(const testsupport::command &cmd, const std::vector<std::string> &options)
{
    testsupport::command s = cmd;
    // The leak checker stops the world by tracing the process, which strace
    // already does: it would fail every run. Leaks are the plain runs' to find.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    for (const auto &kv : cmd.env_set)
        if (kv.starts_with("ASAN_OPTIONS="))
            asan = kv.substr(13);
    std::erase_if(s.env_set, [](const std::string &kv) { return kv.starts_with("ASAN_OPTIONS="); });
    s.env_set.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0");
    s.program = testsupport::find_tool("strace");
    s.argv = {"strace", "-qq"};
    s.argv.insert(s.argv.end(), options.begin(), options.end());
    bool has_output = false;
    for (const auto &o : options)
        has_output = has_output || o == "-o";
    // strace writes to /dev/null unless the caller supplies its own -o, as trace_run does for its
    // log.
    if (!has_output) {
        s.argv.push_back("-o");
        s.argv.push_back("/dev/null");
    }
    s.argv.push_back("--");
    s.argv.push_back(cmd.program);
    // cmd.argv[0] is dropped because strace receives the program path after "--" and passes it on
    // as argv[0].
    s.argv.insert(s.argv.end(), cmd.argv.begin() + (cmd.argv.empty() ? 0 : 1), cmd.argv.end());
    return s;
}

std::vector<syscall_event> trace_run(const testsupport::command &cmd, const std::string &syscalls,
                                     testsupport::result *r)
{
    testsupport::temp_dir scratch;
    const std::string log = scratch / "strace.log";
    const auto res = testsupport::run(
        under_strace(cmd, {"-o", log, "-xx", "-s", "16777216", "-e", "trace=" + syscalls, "-e", "signal=none"}));
    if (r)
        *r = res;
    std::vector<syscall_event> events;
    std::vector<std::pair<std::string, unsigned>> counts;
    for (const auto &line : lines_of(log)) {
        // name(args)  = result, with blanks padding the result to a column
        const auto open = line.find('(');
        // rfind takes the last " = ", so a " = " inside a string argument is not mistaken for the
        // result. Lines without "(...) = " are skipped, such as exit notes.
        const auto eq = line.rfind(" = ");
        if (open == std::string::npos || eq == std::string::npos || eq < open)
            continue;
        // Searching from eq itself steps back over the padding blanks to the closing parenthesis.
        // For `write(1, "\x41", 1)    = 1` this gives name write, args `1, "\x41", 1` and result
        // 1.
        const auto close = line.find_last_not_of(' ', eq);
        if (close == std::string::npos || line[close] != ')' || close <= open)
            continue;
        syscall_event e;
        e.name = line.substr(0, open);
        e.args = line.substr(open + 1, close - open - 1);
        e.result = line.substr(eq + 3);
        // Ordinals are counted per name: the third write line gets 3 even when other calls come
        // between the writes.
        unsigned n = 1;
        for (auto &c : counts)
            if (c.first == e.name)
                n = ++c.second;
        if (n == 1)
            counts.emplace_back(e.name, 1);
        e.ordinal = n;
        events.push_back(std::move(e));
    }
    return events;
}

std::string first_string(const std::string &args)
{
    std::string out;
    const auto q = args.find('"');
    if (q == std::string::npos)
        return out;
    // Only an unbroken run of \xHH escapes after the first quote is decoded, and the closing quote
    // ends it: "\x41\x42" gives "AB". Without a quote the result is empty.
    for (std::size_t i = q + 1; i + 3 < args.size() && args[i] == '\\' && args[i + 1] == 'x'; i += 4)
        out.push_back(static_cast<char>(std::stoi(args.substr(i + 2, 2), nullptr, 16)));
    return out;
}

int first_fd(const std::string &args)
{
    try {
        // stoi reads the leading integer, so "3, ..." gives 3; arguments that do not start with a
        // number give -1.
        return std::stoi(args);
    } catch (...) {
        return -1;
    }
}

// ---- UDP and mbemu -------------------------------------------------------------

sender::sender()
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
}

sender::~sender() { close(fd_); }

bool sender::send(int port, const std::string &bytes) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True only when sendto reports the whole datagram written; a short count or -1 counts as
    // failure.
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

std::string t0_datagram()
{
    const auto m = core::syst::commands::t0_cal::new_msg(1);
    return std::string(m.bytes.begin(), m.bytes.end());
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> lines;
    if (!testsupport::exists(path))
        return lines;
    const std::string text = testsupport::read_file(path);
    std::size_t start = 0;
    // Only lines ending in a newline are returned, so a final line still being written is not
    // counted yet.
    for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

mbemu_run start_mbemu(const testsupport::temp_dir &dir, std::vector<std::string> args,
                      std::chrono::milliseconds timeout)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin("mbemu");
    // The caller's args follow "--port 0", and the log goes to mbemu.log in the same directory as
    // the board image.
    cmd.argv = {"mbemu", "--port", "0"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path()};
    cmd.timeout = timeout;
    return testsupport::start_listener(cmd, dir / "mbemu.log", "127.0.0.1");
}

} // namespace rel
