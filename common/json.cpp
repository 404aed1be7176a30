/*
 * Writes JSON values on one line in the package's layout, recursing through objects and arrays
 * itself and leaving scalars to the library's dump.
 */
#include "json.hpp"

#include "civil.hpp"

namespace orvane::json {

void put_instant(value &object, const std::string &name, std::optional<std::int64_t> ns)
{
    object[name + "_ns"] = nullable(ns);
    object[name] = ns ? value(civil::rfc3339_utc(*ns)) : value(nullptr);
}

std::string line(const value &v)
{
    const auto member_list = [](const value &container, bool named) {
        std::string text;
        for (auto it = container.begin(); it != container.end(); ++it) {
            if (!text.empty())
                text += ", ";
            if (named)
                text += value(it.key()).dump() + ": ";
            text += line(it.value());
        }
        return text;
    };
    if (v.is_object())
        return "{" + member_list(v, true) + "}";
    if (v.is_array())
        return "[" + member_list(v, false) + "]";
    // Indent -1 keeps the value on one line; the replace handler puts U+FFFD for bytes that are
    // not valid UTF-8 instead of throwing.
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::size_t escaped_size(char c) noexcept
{
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
}

} // namespace orvane::json
