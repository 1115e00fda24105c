#include "pg/column_text.h"

#include <charconv>
#include <memory>

#include "pg/float_text.h"
#include "pg/time_text.h"

namespace pg {
namespace {

std::string ByteaBytes(std::string_view text) {
  std::string z(text);  // PQunescapeBytea wants a terminated string
  std::size_t len = 0;
  std::unique_ptr<unsigned char, decltype(&PQfreemem)> bytes(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(z.c_str()), &len), &PQfreemem);
  if (!bytes) return std::string(text);
  return std::string(reinterpret_cast<const char*>(bytes.get()), len);
}

// from_chars reads the server's NaN, Infinity and -Infinity too, whatever the locale.
double ParseDouble(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string ColumnText(Oid type, std::string_view text) {
  switch (type) {
    case oid::kBool:
      if (text == "t") return "true";
      if (text == "f") return "false";
      return std::string(text);
    case oid::kBytea:
      return ByteaBytes(text);
    case oid::kFloat4:
    case oid::kFloat8:
      return FloatText(ParseDouble(text));
    case oid::kDate:
      return DateText(text);
    case oid::kTimestamp:
    case oid::kTimestamptz:
      return TimestampText(text);
    case oid::kTime:
    case oid::kTimetz:
      return TimeOfDayText(text);
    default:
      // Integers arrive as canonical decimal, character(n) with its padding, the rest as sent.
      return std::string(text);
  }
}

}  // namespace pg
