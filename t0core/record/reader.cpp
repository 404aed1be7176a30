// A record line read back through the JSON library, as strictly as a run
// is recorded: one object, its run's fields each given once and of their
// type, nothing nested deeper than any line of ours.
#include <algorithm>
#include <array>

#include "json.hpp"
#include "line.hpp"

namespace orvane::record {
namespace {

constexpr int max_depth = 16;

// The members read, each of which a line may give only once.
constexpr std::array<std::string_view, 9> read_members{"time_ns",           "status",         "outcome",
                                                       "latency_ns",        "uncertainty_ns", "t0_uncertainty_ns",
                                                       "pc_uncertainty_ns", "tx_ns",          "emulated"};

// Thrown from within the parse to give a line up.
struct no_run {};

// An integer within int64: a number without fraction or exponent.
std::optional<std::int64_t> integer(const json::value &v)
{
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    if (!v.is_number_integer())
        return std::nullopt;
    return v.get<std::int64_t>();
}

// Present: an integer or null; anything else gives the line up.
std::optional<std::int64_t> integer_or_null(const json::value &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    const auto v = integer(*it);
    if (!v)
        throw no_run{};
    return v;
}

std::optional<std::int64_t> sum(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    std::int64_t s = 0;
    if (!a || !b || __builtin_add_overflow(*a, *b, &s))
        return std::nullopt;
    return s;
}

} // namespace

const char *word(outcome o) noexcept
{
    // The words are literals, so each view ends in a NUL.
    return outcome_words[static_cast<std::size_t>(o)].data();
}

std::optional<run> read_line(std::string_view line)
{
    if (line.size() > max_line)
        return std::nullopt;
    try {
        std::array<bool, read_members.size()> seen{};
        const json::value o = json::value::parse(line, [&](int depth, json::value::parse_event_t event, json::value &key) {
            if (depth > max_depth)
                throw no_run{};
            if (event == json::value::parse_event_t::key && depth == 1) {
                const auto it = std::find(read_members.begin(), read_members.end(), key.get<std::string>());
                if (it != read_members.end() && std::exchange(seen[static_cast<std::size_t>(it - read_members.begin())], true))
                    throw no_run{};
            }
            return true;
        });
        if (!o.is_object() || !o.contains("time_ns") || !o.contains("status") || !o.contains("outcome"))
            return std::nullopt;
        const auto time_ns = integer(o["time_ns"]), status = integer(o["status"]);
        const json::value &word_given = o["outcome"];
        if (!time_ns || !status || !word_given.is_string())
            return std::nullopt;
        const auto word = std::find(outcome_words.begin(), outcome_words.end(), word_given.get<std::string>());
        if (word == outcome_words.end())
            return std::nullopt;
        run r;
        r.time_ns = *time_ns;
        r.status = *status;
        r.result = static_cast<outcome>(word - outcome_words.begin());
        if (const auto emulated = o.find("emulated"); emulated != o.end()) {
            if (!emulated->is_boolean())
                return std::nullopt;
            r.emulated = emulated->get<bool>();
        }
        r.latency_ns = integer_or_null(o, "latency_ns");
        const auto uncertainty = integer_or_null(o, "uncertainty_ns");
        const auto t0_uncertainty = integer_or_null(o, "t0_uncertainty_ns");
        const auto pc_uncertainty = integer_or_null(o, "pc_uncertainty_ns");
        const auto tx = integer_or_null(o, "tx_ns");
        if (r.latency_ns) {
            r.latency_uncertainty_ns = sum(uncertainty, t0_uncertainty);
            // Without a transmit stamp the latency goes by the send time.
            if (!tx)
                r.latency_uncertainty_ns = sum(r.latency_uncertainty_ns, pc_uncertainty);
        }
        return r;
    } catch (const no_run &) {
        return std::nullopt;
    } catch (const json::value::exception &) {
        return std::nullopt;
    }
}

} // namespace orvane::record
