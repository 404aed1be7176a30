// One JSON object written field by field: integers, Booleans, texts,
// lists of texts, nested objects, instants, and null for a value that is
// not there.
#ifndef ORVANE_TIMING_JSON_HPP
#define ORVANE_TIMING_JSON_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace timing {

// How the byte c stands inside a JSON string: itself, or its escape
// ("\n", "\u001b").
std::string escaped(char c);

// ns since 1970 UTC as RFC 3339 text with nine decimals:
// "2026-12-11T12:00:00.123456789Z". Every int64 value has one.
std::string rfc3339_utc(std::int64_t ns);

class json_object {
  public:
    json_object &number(std::string_view name, std::optional<std::int64_t> value);
    // An instant twice: "NAME_ns" the integer, exact for readers with 64-bit
    // integers, and "NAME" its RFC 3339 text, exact for every reader
    // (jq before 1.7 and JavaScript round integers beyond 2^53).
    json_object &instant(std::string_view name, std::optional<std::int64_t> ns);
    json_object &flag(std::string_view name, std::optional<bool> value);
    json_object &text(std::string_view name, std::optional<std::string_view> value);
    // ["a", "b"], [] when empty.
    json_object &texts(std::string_view name, const std::vector<std::string> &values);
    json_object &object(std::string_view name, const json_object &value);
    // The object, "{...}", on one line.
    std::string str() const { return "{" + fields_ + "}"; }

  private:
    json_object &field(std::string_view name, const std::string &value);
    std::string fields_;
};

} // namespace timing

#endif
