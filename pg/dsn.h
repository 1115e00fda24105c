#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pg {

struct DsnParse {
  std::vector<std::pair<std::string, std::string>> pairs;  // in order; a later key wins
  std::optional<std::string> error;
};

// A key=value connection string: pairs separated by white space, blanks allowed around "=",
// a value either up to the next white space or between single quotes, a backslash taking
// the next character literally in both forms.
DsnParse ParseDsn(std::string_view text);

}  // namespace pg
