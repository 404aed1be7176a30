// JSON as the package writes it, through the JSON library: objects built
// in the order of their members, integers exact, and each object on one
// line in the look the package's JSON has always had (", " between
// members, ": " after a name).
#ifndef ORVANE_COMMON_JSON_HPP
#define ORVANE_COMMON_JSON_HPP

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::json {

using value = nlohmann::ordered_json;

// The value, or null.
template <typename T>
value nullable(const std::optional<T> &v)
{
    return v ? value(*v) : value(nullptr);
}

// An instant twice: "NAME_ns" the integer, exact for readers with 64-bit
// integers, and "NAME" its RFC 3339 text, exact for every reader (jq before
// 1.7 and JavaScript round integers beyond 2^53); two nulls without one.
void put_instant(value &object, const std::string &name, std::optional<std::int64_t> ns);

// v on one line. A text that is not UTF-8 has U+FFFD for each byte that
// does not belong to a well-formed sequence, so that the line always parses.
std::string line(const value &v);

// How many bytes the byte c takes in a JSON text (an escape, or itself).
std::size_t escaped_size(char c) noexcept;

} // namespace orvane::json

#endif
