#include "json.hpp"

#include <cstdio>

namespace timing {
namespace {

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

json_object &json_object::field(std::string_view name, const std::string &value)
{
    if (!fields_.empty())
        fields_ += ", ";
    fields_ += quoted(name) + ": " + value;
    return *this;
}

json_object &json_object::number(std::string_view name, std::optional<std::int64_t> value)
{
    return field(name, value ? std::to_string(*value) : "null");
}

json_object &json_object::flag(std::string_view name, std::optional<bool> value)
{
    return field(name, value ? (*value ? "true" : "false") : "null");
}

json_object &json_object::text(std::string_view name, std::optional<std::string_view> value)
{
    return field(name, value ? quoted(*value) : "null");
}

json_object &json_object::object(std::string_view name, const json_object &value)
{
    return field(name, value.str());
}

} // namespace timing
