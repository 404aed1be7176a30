// One JSON object written field by field: integers, Booleans, texts,
// nested objects, and null for a value that is not there.
#ifndef ORVANE_TIMING_JSON_HPP
#define ORVANE_TIMING_JSON_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace timing {

class json_object {
  public:
    json_object &number(std::string_view name, std::optional<std::int64_t> value);
    json_object &flag(std::string_view name, std::optional<bool> value);
    json_object &text(std::string_view name, std::optional<std::string_view> value);
    json_object &object(std::string_view name, const json_object &value);
    // The object, "{...}", on one line.
    std::string str() const { return "{" + fields_ + "}"; }

  private:
    json_object &field(std::string_view name, const std::string &value);
    std::string fields_;
};

} // namespace timing

#endif
