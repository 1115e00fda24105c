#include "sql/int_text.h"

#include <charconv>

namespace sql {

bool ParseInt64(std::string_view text, std::int64_t& out) {
  // from_chars takes a minus but not a plus; digits must follow either sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return false;
  out = value;
  return true;
}

}  // namespace sql
