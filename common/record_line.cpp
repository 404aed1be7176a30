/*
 * Reads one record line with a small strict JSON reader that walks the text once, hands each
 * top-level member to a callback by name, and checks and skips every other value. read_line fills
 * a fields struct from that callback, then requires time_ns, status and a known outcome word, and
 * derives the latency's uncertainty. line_counter cuts a byte stream at newlines, holds an
 * unfinished line in partial_ between feed calls, and counts each complete line under its outcome
 * or as malformed.
 */
#include "record_line.hpp"

#include <algorithm>

#include "numbers.hpp"

namespace orvane::t0_record {
namespace {

// Bounds the recursion of skip_value and members, so deep nesting is refused instead of recursing
// without limit; read_line's object is depth 0 and its member values start at 1.
constexpr int max_depth = 16;

// A strict reader of one JSON text (RFC 8259), kept to what a record line
// needs: the top object's fields by name, every other value checked and
// passed over.
class json_reader {
  public:
    explicit json_reader(std::string_view text) : s_(text) {}

    void blanks()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool at_end() const { return i_ == s_.size(); }
    bool take(char c)
    {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    bool word(std::string_view w)
    {
        if (s_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }

    // A string, its escapes decoded (\u as UTF-8); out may be null.
    bool string(std::string *out)
    {
        if (!take('"'))
            return false;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                if (out)
                    *out += c;
                continue;
            }
            // A backslash as the text's last byte leaves the string unterminated.
            if (i_ >= s_.size())
                return false;
            const char e = s_[i_++];
            char plain = 0;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                plain = e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    if (i_ >= s_.size())
                        return false;
                    const char h = s_[i_++];
                    unsigned d = 0;
                    if (h >= '0' && h <= '9')
                        d = static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        d = static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        d = static_cast<unsigned>(h - 'A' + 10);
                    else
                        return false;
                    cp = cp * 16 + d;
                }
                if (out)
                    append_utf8(*out, cp);
                continue;
            }
            default:
                return false;
            }
            if (out)
                *out += plain;
        }
        return false;
    }

    // A number's text, checked against the grammar:
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(std::string_view *text)
    {
        const std::size_t start = i_;
        take('-');
        // A leading zero stands alone: no digits are read after it, so in "01" only the 0 is taken
        // and the caller's next check fails on the 1.
        if (take('0')) {
        } else if (digit()) {
            while (digit())
                ;
        } else {
            return false;
        }
        if (take('.')) {
            if (!digit())
                return false;
            while (digit())
                ;
        }
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digit())
                return false;
            while (digit())
                ;
        }
        *text = s_.substr(start, i_ - start);
        return true;
    }

    // Any value, checked and passed over.
    bool skip_value(int depth)
    {
        if (depth > max_depth)
            return false;
        blanks();
        switch (peek()) {
        case '"':
            return string(nullptr);
        case '{':
            return members(depth, [&](const std::string &) { return skip_value(depth + 1); });
        case '[': {
            ++i_;
            blanks();
            // An empty array; otherwise a trailing comma fails, since skip_value then meets ']'
            // and falls to number.
            if (take(']'))
                return true;
            do {
                if (!skip_value(depth + 1))
                    return false;
                blanks();
            } while (take(','));
            return take(']');
        }
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default: {
            std::string_view ignored;
            return number(&ignored);
        }
        }
    }

    // An object, each member's value read by field(name), which is at its
    // value's first byte or blanks before it.
    template <typename F> bool members(int depth, F field)
    {
        if (depth > max_depth)
            return false;
        blanks();
        if (!take('{'))
            return false;
        blanks();
        if (take('}'))
            return true;
        do {
            blanks();
            std::string name;
            if (!string(&name))
                return false;
            blanks();
            if (!take(':'))
                return false;
            blanks();
            // field must consume exactly one value; the ',' or '}' check after it makes any stray
            // bytes after the value fail the object.
            if (!field(name))
                return false;
            blanks();
        } while (take(','));
        return take('}');
    }

  private:
    bool digit()
    {
        if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            ++i_;
            return true;
        }
        return false;
    }

    // Four hex digits give at most 0xffff, so three bytes suffice; e.g. 0x20ac becomes e2 82 ac.
    static void append_utf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// The fields of a line that the reader takes, each at most once.
struct fields {
    std::optional<std::int64_t> time_ns, status;
    std::optional<std::string> outcome;
    // Present (given, even as null) and their values.
    std::optional<std::optional<std::int64_t>> latency, uncertainty, t0_uncertainty, pc_uncertainty, tx;
};

// An integer: a JSON number without fraction or exponent, within int64.
bool integer(json_reader &r, std::optional<std::int64_t> &out)
{
    std::string_view text;
    // Rejects a second occurrence, a fraction and an exponent, so "1.0" and "1e3" fail although
    // they are JSON numbers; a text that parse_integer refuses leaves out empty and fails too.
    if (out || !r.number(&text) || text.find_first_of(".eE") != std::string_view::npos)
        return false;
    out = parse_integer<std::int64_t>(text);
    return out.has_value();
}

// An integer or null, given once.
bool integer_or_null(json_reader &r, std::optional<std::optional<std::int64_t>> &out)
{
    if (out)
        return false;
    // null marks the field as given without a value: the outer optional set, the inner one empty.
    if (r.word("null")) {
        out.emplace();
        return true;
    }
    std::optional<std::int64_t> v;
    if (!integer(r, v))
        return false;
    out = v;
    return true;
}

std::optional<std::int64_t> sum(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    std::int64_t s = 0;
    // None when either side is missing or the int64 sum would overflow; e.g. 5 and 7 give 12, 5
    // and none give none.
    if (!a || !b || __builtin_add_overflow(*a, *b, &s))
        return std::nullopt;
    return s;
}

std::optional<std::int64_t> value_of(const std::optional<std::optional<std::int64_t>> &f)
{
    return f ? *f : std::nullopt;
}

} // namespace

std::optional<run> read_line(std::string_view line)
{
    if (line.size() > max_line)
        return std::nullopt;
    json_reader r(line);
    fields f;
    // Unknown names are checked and skipped at depth 1, so extra fields pass; known names must
    // hold the right type.
    const bool ok = r.members(0, [&](const std::string &name) {
        if (name == "time_ns")
            return integer(r, f.time_ns);
        if (name == "status")
            return integer(r, f.status);
        if (name == "outcome") {
            // A repeated outcome fails the line, as the integer readers do for their fields.
            if (f.outcome)
                return false;
            f.outcome.emplace();
            return r.string(&*f.outcome);
        }
        if (name == "latency_ns")
            return integer_or_null(r, f.latency);
        if (name == "uncertainty_ns")
            return integer_or_null(r, f.uncertainty);
        if (name == "t0_uncertainty_ns")
            return integer_or_null(r, f.t0_uncertainty);
        if (name == "pc_uncertainty_ns")
            return integer_or_null(r, f.pc_uncertainty);
        if (name == "tx_ns")
            return integer_or_null(r, f.tx);
        return r.skip_value(1);
    });
    // Only blanks may follow the object, so "{}x" or two objects on one line fail at_end.
    r.blanks();
    if (!ok || !r.at_end() || !f.time_ns || !f.status || !f.outcome)
        return std::nullopt;
    // The enum's order follows outcome_words, so the word's index is its value; "invalid" at index
    // 3 gives outcome::invalid.
    const auto word = std::find(outcome_words.begin(), outcome_words.end(), *f.outcome);
    if (word == outcome_words.end())
        return std::nullopt;
    run out;
    out.time_ns = *f.time_ns;
    out.status = *f.status;
    out.result = static_cast<outcome>(word - outcome_words.begin());
    out.latency_ns = value_of(f.latency);
    // Derived only for a latency with a value; e.g. uncertainty_ns 100 and t0_uncertainty_ns 20
    // give 120, and with tx_ns null or absent and pc_uncertainty_ns 30, 150; any missing term
    // leaves it none.
    if (out.latency_ns) {
        out.latency_uncertainty_ns = sum(value_of(f.uncertainty), value_of(f.t0_uncertainty));
        // Without a transmit stamp the latency goes by the send time.
        if (!value_of(f.tx))
            out.latency_uncertainty_ns = sum(out.latency_uncertainty_ns, value_of(f.pc_uncertainty));
    }
    return out;
}

void line_counter::line_done(std::string_view line)
{
    // The line end a writer puts before its line where the record did not
    // end in one: no line at all.
    if (line.empty() && !overlong_)
        return;
    // An overlong line is counted malformed without parsing, its bytes never having been kept.
    if (const std::optional<run> r = overlong_ ? std::nullopt : read_line(line))
        ++counts_.runs[static_cast<std::size_t>(r->result)];
    else
        ++counts_.malformed;
}

void line_counter::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // pending_ counts every byte of the line, kept or dropped, so counted_bytes stays exact
        // for overlong lines.
        pending_ += piece.size();
        // Past max_line the bytes are dropped and only the flag stays until the newline; e.g. a
        // line fed as 40000 then 25537 bytes reaches 65537 and is flagged on the second piece.
        if (!overlong_ && partial_.size() + piece.size() > max_line) {
            overlong_ = true;
            partial_.clear();
        }
        if (end == std::string_view::npos) {
            if (!overlong_)
                partial_.append(piece);
            // An unfinished line waits in partial_ for the next feed; counted_ does not include it
            // yet.
            return;
        }
        if (partial_.empty())
            line_done(piece);
        else
            line_done(partial_.append(piece));
        // The +1 is the newline itself, so counted_ ends just past it; the per-line state then
        // resets for the next line.
        counted_ += pending_ + 1;
        pending_ = 0;
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

} // namespace orvane::t0_record
