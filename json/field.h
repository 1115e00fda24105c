#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace json {

// One member of a record that a JSON object can fill: its key and where its value goes.
struct Field {
  std::string_view key;
  std::variant<std::int64_t*, std::string*> target;
};

}  // namespace json
