/*
 * Support for the timing tests that checks program output through independent parsers and drives
 * the programs against an emulated motherboard. JSON lines, SVG pictures and RFC 3339 instants go
 * to python3 through a temporary file, and the results come back as simple text lines that are
 * read here. Exposition text, mbemu logs and decimal seconds are parsed directly with regular
 * expressions. run_survey joins the pieces in a fixed order: board image, mbemu listening with
 * --count, zerosurvey, then mbemu's log once it has stopped. Bad input is reported through gtest's
 * non-fatal failures, so every helper still returns a value.
 */
#include "timing_support.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace timing_test {

// Runs through /usr/bin/env so that python3 is found on PATH; everything after the -c script
// becomes sys.argv[1:].
testsupport::result python3(const std::string &script, std::vector<std::string> args)
{
    testsupport::command py;
    py.program = "/usr/bin/env";
    py.argv = {"env", "python3", "-c", script};
    py.argv.insert(py.argv.end(), args.begin(), args.end());
    return testsupport::run(py);
}

std::vector<json_fields> json_objects(const std::string &text)
{
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "in.json", text);
    // The script prints each object as "a.b=JSON value" lines followed by a "--" line; a line that
    // is not a JSON object makes python3 exit nonzero after the objects before it have been
    // printed.
    const auto r = python3("import json, sys\n"
                           "def flat(prefix, v):\n"
                           "    if isinstance(v, dict):\n"
                           "        for k, x in v.items(): flat(prefix + k + '.', x)\n"
                           "    else: print(prefix[:-1] + '=' + json.dumps(v))\n"
                           "for line in open(sys.argv[1]):\n"
                           "    o = json.loads(line)\n"
                           "    assert isinstance(o, dict), line\n"
                           "    flat('', o)\n"
                           "    print('--')\n",
                           {dir / "in.json"});
    EXPECT_EQ(r.status, 0) << "python3 could not parse:\n" << text << r.err;
    // Starts with one empty object, and each "--" opens the next one, so a trailing empty object
    // always follows the last "--". For example, two input lines give {x}, {y} and {} before
    // pop_back drops the last one.
    std::vector<json_fields> objects(1);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--") {
            objects.emplace_back();
            continue;
        }
        // The line is split at the first '=', so an '=' inside a JSON string value stays in the
        // value.
        const auto eq = line.find('=');
        objects.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    objects.pop_back();
    return objects;
}

std::string checked_instants(const std::string &json_lines)
{
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "in.json", json_lines);
    // Only keys ending in "_ns" whose stem is also a key are checked. The text is parsed field by
    // field and converted with calendar.timegm, so "2026-12-11T12:00:00.123456789Z" must pair with
    // 1796990400 * 10**9 + 123456789 = 1796990400123456789.
    const auto r = python3("import calendar, datetime, json, re, sys\n"
                           "for line in open(sys.argv[1]):\n"
                           "    o = json.loads(line)\n"
                           "    names = []\n"
                           "    for key, ns in o.items():\n"
                           "        name = key[:-3]\n"
                           "        if not key.endswith('_ns') or name not in o: continue\n"
                           "        text = o[name]\n"
                           "        if ns is None:\n"
                           "            assert text is None, (name, line)\n"
                           "            names.append(name + ':null')\n"
                           "            continue\n"
                           "        m = re.fullmatch(r'(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)"
                           "\\.(\\d{9})Z', text)\n"
                           "        assert m, (name, text)\n"
                           "        f = [int(x) for x in m.groups()]\n"
                           "        d = datetime.datetime(*f[:6])\n" // refuses a day or hour out of range
                           "        exact = calendar.timegm(d.timetuple()) * 10**9 + f[6]\n"
                           "        assert type(ns) is int and exact == ns, (name, text, ns)\n"
                           "        names.append(name)\n"
                           "    print(' '.join(sorted(names)))\n",
                           {dir / "in.json"});
    // The output is returned even on failure, so the caller's own comparison shows which lines
    // came through.
    EXPECT_EQ(r.status, 0) << json_lines << r.err;
    return r.out;
}

svg_reading read_svg(const std::string &path)
{
    // Every output line is "KIND REST". The root tag keeps its "{namespace}" prefix, while marks
    // drop it to "tag.class". The bytes are written UTF-8 encoded, so a "µ" in a title or legend
    // arrives the same whatever the locale.
    const auto r = python3("import sys, xml.etree.ElementTree as E\n"
                           "ns = '{http://www.w3.org/2000/svg}'\n"
                           "root = E.parse(sys.argv[1]).getroot()\n"
                           "out = ['root ' + root.tag]\n"
                           "for e in root.iter():\n"
                           "    if e.get('class'): out.append('mark ' + e.tag[len(ns):] + '.' + e.get('class'))\n"
                           "    if e.tag == ns + 'text' and e.get('class') in ('title', 'subtitle'):\n"
                           "        out.append(e.get('class') + ' ' + ''.join(e.itertext()))\n"
                           "for g in root.iter(ns + 'g'):\n"
                           "    if g.get('class') == 'legend':\n"
                           "        out += ['legend ' + ''.join(t.itertext()) for t in g.iter(ns + 'text')]\n"
                           "sys.stdout.buffer.write(('\\n'.join(out) + '\\n').encode())\n",
                           {path});
    EXPECT_EQ(r.status, 0) << "not well-formed: " << path << "\n" << r.err;
    svg_reading svg;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string kind = line.substr(0, space), rest = line.substr(space + 1);
        // Lines are told apart only by their first word; REST may itself contain spaces.
        if (kind == "root")
            svg.root = rest;
        else if (kind == "mark")
            ++svg.marks[rest];
        else if (kind == "legend")
            svg.legend.push_back(rest);
        else if (kind == "title")
            svg.title = rest;
        else if (kind == "subtitle")
            svg.subtitle = rest;
    }
    return svg;
}

std::string svg_parts(const std::string &path)
{
    const svg_reading svg = read_svg(path);
    return svg.root + " " + std::to_string(svg.count("circle.shot")) + " " + std::to_string(svg.count("path.no-stamp")) +
           " " + std::to_string(svg.count("rect.window"));
}

std::optional<std::int64_t> integer(const json_fields &o, const std::string &name)
{
    const auto it = o.find(name);
    if (it == o.end()) {
        ADD_FAILURE() << "no field " << name;
        return std::nullopt;
    }
    // JSON null is a legitimate "none" and does not fail the test, unlike a missing field.
    if (it->second == "null")
        return std::nullopt;
    std::int64_t v = 0;
    // The whole text must be consumed, so "12.5" or "\"12\"" fails the test; v then holds whatever
    // from_chars managed to parse, or 0.
    const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    if (ec != std::errc() || end != it->second.data() + it->second.size())
        ADD_FAILURE() << name << " is no integer: " << it->second;
    return v;
}

std::map<std::string, std::string> exposition_samples(const std::string &text)
{
    std::map<std::string, std::string> samples;
    std::map<std::string, int> described; // HELP 1, TYPE 2
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // HELP and TYPE lines set their bits in either order; a sample needs both bits (3) for its
        // family name, the name without labels.
        if (std::regex_match(line, m, std::regex("# (HELP|TYPE) ([a-z0-9_]+) .+"))) {
            described[m[2]] |= m[1] == "HELP" ? 1 : 2;
            continue;
        }
        // Any other "# " comment line is skipped rather than taken as a sample.
        if (line.starts_with("# "))
            continue;
        // Groups: 1 is the name with labels (the key), 2 is the bare family name, 4 is the value
        // exactly as written.
        if (!std::regex_match(line, m, std::regex("(([a-z0-9_]+)(\\{[^}]*\\})?) (\\S+)"))) {
            ADD_FAILURE() << "not a sample: " << line;
            continue;
        }
        // operator[] inserts 0 for a family never described, so such a sample fails this check.
        EXPECT_EQ(described[m[2]], 3) << "no HELP and TYPE before " << line;
        // The key includes the labels, so the same name with different labels is not counted as a
        // repeat.
        EXPECT_EQ(samples.count(m[1]), 0U) << "twice: " << line;
        samples[m[1]] = m[4];
    }
    return samples;
}

std::int64_t exact_ns(const std::string &seconds)
{
    std::smatch m;
    // The sign is captured apart from the digits because stoll("0") would lose it: "-0.5" must
    // give -500000000.
    if (!std::regex_match(seconds, m, std::regex("(-?)([0-9]+)(\\.([0-9]{1,9}))?"))) {
        ADD_FAILURE() << "not exact seconds: " << seconds;
        return 0;
    }
    std::string fraction = m[4];
    // Pads the fraction on the right to nine digits: "3" gives "000000000" and 3000000000 ns,
    // "1.5" gives "500000000", and "-0.000000172" stays as nine digits and gives -172.
    fraction.append(9 - fraction.size(), '0');
    const std::int64_t ns = std::stoll(m[2]) * 1'000'000'000 + std::stoll(fraction);
    return m[1] == "-" ? -ns : ns;
}

std::string record_line(const record_run &r)
{
    const auto number = [](std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string("null"); };
    const bool dated = r.outcome == "dated";
    // Only time_ns, emulated, status, outcome, error, the tx pair and latency_ns vary; every other
    // field is fixed text. "error" is null only for the outcome "dated", and "emulated" appears
    // only when it is set.
    std::string l = "{\"time_ns\": " + std::to_string(r.time_ns) +
                    ", \"time\": \"2026-12-11T12:00:00.226874113Z\", \"user\": \"alice\", \"uid\": 1001, "
                    "\"host\": \"daq-pc\", " +
                    (r.emulated ? std::string("\"emulated\": ") + (*r.emulated ? "true" : "false") + ", " : "") +
                    "\"version\": \"1.1-0\", \"address\": \"192.168.1.101\", "
                    "\"file\": \"/home/alice/.orvane_t0\", \"status\": " +
                    std::to_string(r.status) + ", \"outcome\": \"" + r.outcome + "\", \"error\": " +
                    (dated ? "null" : "\"no time stamp arrived within 0.1 s of the T0 command\"") +
                    ", \"t0_ns\": 1796990400123456789, \"t0\": \"2026-12-11T12:00:00.123456789Z\", "
                    "\"t0_uncertainty_ns\": 1, \"sync\": true, \"board\": {\"year\": 2026, \"day_of_year\": 345, "
                    "\"hour\": 12, \"minute\": 0, \"second\": 0, \"nanoseconds\": 123456789, \"sync\": 1}, "
                    "\"stale\": 0, \"pc_ns\": 1796990400123190204, \"pc\": \"2026-12-11T12:00:00.123190204Z\", ";
    // The default latency fits these fixed fields: t0 …123456789 minus offset -1210 minus tx
    // …123204031 gives 253968.
    l += r.tx ? "\"tx_ns\": 1796990400123204031, \"tx\": \"2026-12-11T12:00:00.123204031Z\", "
              : "\"tx_ns\": null, \"tx\": null, ";
    l += "\"pc_uncertainty_ns\": 13827, \"offset_ns\": -1210, \"uncertainty_ns\": 3275, \"latency_ns\": " +
         number(r.latency_ns);
    l += "}\n";
    return l;
}

// skip counts the calls that succeed before the one that answers rc; it defaults to 0, so the
// first call fails.
emu::fault_rule fault(emu::op o, std::int32_t rc, std::uint32_t skip)
{
    emu::fault_rule f;
    f.operation = o;
    f.rc = rc;
    f.skip = skip;
    return f;
}

void put_board(const testsupport::board_dir &dir, const std::function<void(emu::board &)> &setup)
{
    // A null setup leaves dir without a board image, which tests use for "no board".
    if (!setup)
        return;
    emu::board b;
    setup(b);
    dir.put(b);
}

emu::board stamping_board()
{
    emu::board b;
    b.hw_ts_enabled = true;
    b.inputs[0].ts_enabled = true;
    b.inputs[0].edge = emu::edge_rising;
    return b;
}

emu::board offset_board(std::int64_t offset_ns)
{
    emu::board b;
    b.clock.offset_ns = offset_ns;
    return b;
}

std::vector<std::string> survey_args(int shots, std::vector<std::string> more, const std::string &address)
{
    // The address goes last, after the extra options, because it is the positional argument: 3
    // shots with {"--json"} give "--shots 3 --interval 0.05 --json ADDRESS".
    std::vector<std::string> args = {"--shots", std::to_string(shots), "--interval", "0.05"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(address);
    return args;
}

motherboard::motherboard(const testsupport::board_dir &dir, const std::string &address,
                         std::vector<std::string> options)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin("mbemu");
    // Caller options come after the defaults; --address and --dir point mbemu at the test's own
    // loopback address and board images.
    cmd.argv = {"mbemu", "--dir", dir.path(), "--address", address, "--timeout", "60"};
    cmd.argv.insert(cmd.argv.end(), options.begin(), options.end());
    // The 70 s limit on the process exceeds the 60 passed to mbemu's --timeout.
    cmd.timeout = std::chrono::milliseconds(70000);
    cmd.unwrapped = true; // zerosurvey is under test; the pulses must come on time
    run_ = testsupport::start_listener(cmd, dir.path() + "/mbemu.log", address);
}

std::string motherboard::finish()
{
    // Blocks until mbemu has exited, so the log read afterwards is complete.
    const auto r = run_.done.get();
    EXPECT_EQ(r.status, 0) << r.err;
    return testsupport::read_file(run_.log_path);
}

std::vector<command_line_of_log> t0_commands(const std::string &log)
{
    std::vector<command_line_of_log> commands;
    // Multiline mode lets ^ and $ match at every log line. Lines other than T0 commands are
    // ignored, and the timestamp must carry nine fractional digits.
    const std::regex line("^([0-9]+)\\.([0-9]{9}) from [0-9.]+:[0-9]+: (T0 argument [^\n]*)$", std::regex::multiline);
    const std::regex delay("^T0 argument 1: delay ([0-9]+) ns: ");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        command_line_of_log c;
        // "12.000000005" gives 12 * 10^9 + 5 = 12000000005 ns.
        c.received_ns = std::stoll((*it)[1]) * 1'000'000'000 + std::stoll((*it)[2]);
        c.text = (*it)[3];
        c.dropped = c.text == "T0 argument 1: dropped";
        std::smatch m;
        if (std::regex_search(c.text, m, delay))
            c.delay_ns = std::stoll(m[1]);
        commands.push_back(c);
    }
    return commands;
}

survey_run run_survey(const testsupport::board_dir &dir, const emu::board &b, std::vector<std::string> mbemu_options,
                      int shots, std::vector<std::string> survey_options)
{
    // The board image must be in place before mbemu starts and before zerosurvey opens it.
    dir.put(b);
    const std::string address = testsupport::own_loopback_address();
    // --count stops mbemu after as many commands as shots, so finish() returns instead of waiting
    // for the time limit.
    mbemu_options.push_back("--count");
    mbemu_options.push_back(std::to_string(shots));
    motherboard mb(dir, address, mbemu_options);
    survey_run s;
    s.mbemu_ready = mb.ready();
    if (!s.mbemu_ready) {
        ADD_FAILURE() << "mbemu could not listen on " << address << ":55555";
        // On failure the rest of s stays empty and zerosurvey is never run.
        return s;
    }
    s.result = run_program("zerosurvey", survey_args(shots, survey_options, address));
    s.commands = t0_commands(mb.finish());
    // Output is parsed as JSON only when "--json" appears as a separate option; plain table output
    // is left in result.out.
    if (std::find(survey_options.begin(), survey_options.end(), "--json") != survey_options.end())
        s.objects = json_objects(s.result.out);
    return s;
}

survey_run jitter_survey(const testsupport::board_dir &dir)
{
    emu::board b = stamping_board();
    // Sets the board's clock 3 ms behind the PC, while stamping_board keeps input 0 stamping
    // rising edges.
    b.clock.offset_ns = -3'000'000;
    return run_survey(
        dir, b, {"--delay", std::to_string(jitter_delay_ns), "--jitter", std::to_string(jitter_ns), "--seed", "11"},
        jitter_shots, {"--json"});
}

testsupport::background start_program(const std::string &name, std::vector<std::string> args,
                                      const std::string &log_path)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin(name);
    cmd.argv = {name};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.timeout = std::chrono::milliseconds(60000);
    // Never through the test wrapper (scripts/vg, a shell script around
    // valgrind): a signal for the program has to reach the program.
    cmd.unwrapped = true;
    return testsupport::start_in_background(cmd, log_path);
}

testsupport::result run_program(const std::string &name, std::vector<std::string> args, std::vector<std::string> env)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin(name);
    cmd.argv = {name};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    // Each entry is a "NAME=value" assignment added to the program's environment.
    cmd.env_set = std::move(env);
    cmd.timeout = std::chrono::milliseconds(60000);
    return testsupport::run(cmd);
}

// Lets gtest name a case in failure messages by its name instead of dumping its bytes.
void PrintTo(const cli_case &c, std::ostream *os)
{
    *os << c.name;
}

void expect_cli(const std::string &program, const cli_case &c)
{
    testsupport::board_dir dir;
    // A stamping board is put in place so that any call made before the refusal would be visible
    // in calls_of.
    dir.put(stamping_board());
    const auto r = run_program(program, c.args);
    EXPECT_EQ(r.err, c.err);
    if (c.err.empty()) {
        // Only the prefix is compared, so a case such as --help names just the first line of a
        // longer text.
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        EXPECT_EQ(r.status, 0);
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    // An empty call record means the program refused or answered before it opened the board.
    EXPECT_EQ(testsupport::calls_of(dir.get()), "") << "the board is not touched";
}

} // namespace timing_test
