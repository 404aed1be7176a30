/*
 * Builds what the record tests share: an emulated board image with time-stamping on input 0,
 * command lines for zeromark and mbemu with their environments, and readers of what runs leave
 * behind. A test makes the board, then either starts mbemu or pushes stamps, runs zeromark, and
 * reads the record back with records and rfc3339_mismatches. stamped turns mbemu's log into the
 * edge instants the board should hold.
 */
#include "record_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "emuboard.hpp"

namespace zmrec {

void make_board(const std::string &dir)
{
    emu::board b;
    b.hw_ts_enabled = true;
    b.inputs[0].ts_enabled = true;
    b.inputs[0].edge = emu::edge_rising;
    ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir, 0), b));
}

void push(const std::string &dir, const emu::stamp &s)
{
    (void)testsupport::board_failure_of([&] {
        emu::update_image(emu::image_path(dir, 0), [&](emu::board &b) {
            b.store.push_back(s);
            return true;
        });
    });
}

testsupport::command zeromark(const std::string &board_dir, std::vector<std::string> args, std::vector<std::string> env)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin("zeromark");
    cmd.argv = {"zeromark"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + board_dir, "TZ=UTC", "ORVANE_ZEROMARK_CONFIG=" + board_dir + "/no.conf"};
    cmd.env_unset = {"ORVANE_T0_RECORD", "ORVANE_ZEROMARK_STRICT"};
    // Each env entry replaces any default with the same NAME, the text before '='. For example,
    // "ORVANE_ZEROMARK_CONFIG=/x" erases the no.conf default and is then appended, so env always
    // has the last word.
    for (const auto &kv : env) {
        std::erase_if(cmd.env_set,
                      [&](const std::string &x) { return x.substr(0, x.find('=')) == kv.substr(0, kv.find('=')); });
        cmd.env_set.push_back(kv);
    }
    cmd.timeout = std::chrono::milliseconds(20000);
    return cmd;
}

testsupport::listener start_mbemu(const std::string &dir, const std::string &address, int count)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin("mbemu");
    cmd.argv = {"mbemu",
                "--dir",
                dir,
                "--address",
                address,
                "--delay",
                std::to_string(mbemu_delay_ns),
                "--count",
                std::to_string(count),
                "--timeout",
                "120"};
    // Ten seconds beyond mbemu's own --timeout of 120 s, so mbemu gives up by itself before the
    // runner kills it.
    cmd.timeout = std::chrono::milliseconds(130000);
    cmd.unwrapped = true;
    return testsupport::start_listener(cmd, dir + "/mbemu.log", address);
}

std::vector<std::int64_t> stamped(const std::string &mbemu_log)
{
    std::vector<std::int64_t> edges;
    for (const auto &c : timing_test::t0_commands(mbemu_log))
        if (c.text.find("rising edge: stamp taken") != std::string::npos)
            edges.push_back(c.received_ns + mbemu_delay_ns);
    return edges;
}

std::vector<timing_test::json_fields> records(const std::string &path)
{
    // An empty line is no run: a writer that finds the record not ending
    // in a line end puts one before its line, and two writers at once may
    // each see the other's line half written.
    std::string lines;
    // A record that does not exist reads as no lines rather than failing.
    std::istringstream text(testsupport::exists(path) ? testsupport::read_file(path) : "");
    for (std::string line; std::getline(text, line);)
        if (!line.empty())
            lines += line + "\n";
    return timing_test::json_objects(lines);
}

std::string rfc3339_mismatches(const std::string &path)
{
    // For every key k that has a k_ns beside it, the text must be nine-digit RFC 3339 ending in Z.
    // A text of any other form leaves t falsy, which never equals an integer, so that line is
    // printed too.
    const auto r = timing_test::python3(
        "import calendar, json, re, sys\n"
        "form = re.compile(r'(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{9})Z')\n"
        "for n, line in enumerate(open(sys.argv[1], encoding='utf-8'), 1):\n"
        "    if line == '\\n':\n"
        "        continue\n"
        "    o = json.loads(line)\n"
        "    for k, v in o.items():\n"
        "        if k + '_ns' not in o:\n"
        "            continue\n"
        "        ns = o[k + '_ns']\n"
        "        if v is None or ns is None:\n"
        "            if (v is None) != (ns is None):\n"
        "                print(n, k, v, ns)\n"
        "            continue\n"
        "        m = form.fullmatch(v)\n"
        "        t = m and calendar.timegm(tuple(int(m[i]) for i in range(1, 7)) + (0, 0, 0)) * 10**9 + int(m[7])\n"
        "        if t != ns:\n"
        "            print(n, k, v, ns)\n",
        {path});
    // A python3 failure returns a non-empty text, so a caller expecting "" fails instead of
    // passing.
    return r.status == 0 ? r.out : "python3 failed: " + r.err;
}

} // namespace zmrec
