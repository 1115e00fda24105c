/*
 * Converts column values received in PostgreSQL text form, choosing the conversion by type oid.
 * Booleans are spelled out, bytea is unescaped to raw bytes, and floats, dates, times and
 * timestamps are reformatted by helpers. ColumnView puts converted text into the caller's scratch
 * string, and ColumnText turns its result into an owned string.
 */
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
  // The unique_ptr releases libpq's buffer through PQfreemem on both return paths.
  std::unique_ptr<unsigned char, decltype(&PQfreemem)> bytes(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(z.c_str()), &len), &PQfreemem);
  // If unescaping fails, the text is passed on unchanged.
  if (!bytes) return std::string(text);
  return std::string(reinterpret_cast<const char*>(bytes.get()), len);
}

// from_chars reads the server's NaN, Infinity and -Infinity too, whatever the locale.
double ParseDouble(std::string_view text) {
  // from_chars leaves value untouched when it cannot parse, so such text yields 0.
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string_view ColumnView(Oid type, std::string_view text, std::string& scratch) {
  switch (type) {
    case oid::kBool:
      if (text == "t") return "true";
      if (text == "f") return "false";
      return text;
    case oid::kBytea:
      scratch = ByteaBytes(text);
      return scratch;
    case oid::kFloat4:
    case oid::kFloat8:
      scratch = FloatText(ParseDouble(text));
      return scratch;
    case oid::kDate:
      scratch = DateText(text);
      return scratch;
    case oid::kTimestamp:
    case oid::kTimestamptz:
      scratch = TimestampText(text);
      return scratch;
    case oid::kTime:
    case oid::kTimetz:
      scratch = TimeOfDayText(text);
      return scratch;
    default:
      // Integers arrive as canonical decimal, character(n) with its padding, the rest as sent.
      return text;
  }
}

std::string ColumnText(Oid type, std::string_view text) {
  std::string scratch;
  std::string_view view = ColumnView(type, text, scratch);
  // When the view points into scratch, the converted string is returned directly instead of copied
  // again.
  if (!scratch.empty() && view.data() == scratch.data()) return scratch;
  return std::string(view);
}

}  // namespace pg
