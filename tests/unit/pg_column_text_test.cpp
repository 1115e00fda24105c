/*
 * Checks how the server's text for a column is turned into the text callers get, chosen by the
 * column's type oid, and how raw bytes are written in bytea's hex input form. Each table row runs
 * through both the owning ColumnText and the view form ColumnView, which writes into a caller's
 * scratch string, and both must match. Dates and times become ISO 8601 text with a T and a zone,
 * BC years become signed years, float texts are reformatted, and the other types pass through
 * unchanged.
 */
#include <string>

#include <gtest/gtest.h>

#include "pg/bytea_text.h"
#include "pg/column_text.h"

namespace {

using namespace pg::oid;
using namespace std::string_literals;

// Worked numbers from the table: 44 BC becomes -0043 and 1 BC becomes 0000, so N BC maps to 1 - N.
// Zone offsets drop their seconds (+00:53:28 gives +00:53), and +00 becomes Z. Time 24:00:00 rolls
// over to day 0000-01-02. Floats switch to exponent form from 1e+06 up and below 1e-04, so 123456
// stays but 1234567 becomes 1.234567e+06.
TEST(ColumnText, ConvertsByColumnType) {
  struct Case {
    Oid type;
    std::string in;
    std::string out;
  } cases[] = {
      {kBool, "t", "true"},
      {kBool, "f", "false"},
      {kInt2, "-32768", "-32768"},
      {kInt8, "9223372036854775807", "9223372036854775807"},
      {kText, "  <b>&\u2028 ", "  <b>&\u2028 "},
      {kVarchar, "x", "x"},
      {kChar, "c", "c"},
      {kBpchar, "ab   ", "ab   "},
      {1700 /* numeric */, "12.500", "12.500"},
      {2950 /* uuid */, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},

      {kDate, "2024-03-05", "2024-03-05T00:00:00Z"},
      {kDate, "infinity", "infinity"},
      {kDate, "-infinity", "-infinity"},
      {kDate, "0044-03-15 BC", "-0043-03-15T00:00:00Z"},
      {kDate, "0001-01-01 BC", "0000-01-01T00:00:00Z"},
      {kDate, "12345-01-01", "12345-01-01T00:00:00Z"},
      {kDate, "05/03/2024", "05/03/2024"},  // not ISO: left as sent

      {kTimestamp, "2024-03-05 14:07:09.12", "2024-03-05T14:07:09.12Z"},
      {kTimestamp, "2024-03-05 14:07:09", "2024-03-05T14:07:09Z"},
      {kTimestamp, "2024-03-05 14:07:09.000001", "2024-03-05T14:07:09.000001Z"},
      {kTimestamp, "2024-03-05 14:07:09.500 BC", "-2023-03-05T14:07:09.5Z"},
      {kTimestamp, "infinity", "infinity"},
      {kTimestamp, "-infinity", "-infinity"},

      {kTimestamptz, "2024-03-05 14:07:09.12+01", "2024-03-05T14:07:09.12+01:00"},
      {kTimestamptz, "2024-03-05 14:07:09+00", "2024-03-05T14:07:09Z"},
      {kTimestamptz, "2024-03-05 14:07:09-03:30", "2024-03-05T14:07:09-03:30"},
      {kTimestamptz, "1900-01-01 00:00:00+00:53:28", "1900-01-01T00:00:00+00:53"},
      {kTimestamptz, "1900-01-01 00:00:00-00:00:30", "1900-01-01T00:00:00+00:00"},
      {kTimestamptz, "0010-01-01 00:00:00+00 BC", "-0009-01-01T00:00:00Z"},
      {kTimestamptz, "infinity", "infinity"},

      {kTime, "14:07:09", "0000-01-01T14:07:09Z"},
      {kTime, "14:07:09.25", "0000-01-01T14:07:09.25Z"},
      {kTime, "24:00:00", "0000-01-02T00:00:00Z"},
      {kTimetz, "14:07:09+05:30", "0000-01-01T14:07:09+05:30"},
      {kTimetz, "14:07:09+00", "0000-01-01T14:07:09Z"},
      {kTimetz, "14:07:09.5-08", "0000-01-01T14:07:09.5-08:00"},

      {kFloat8, "1.5", "1.5"},
      {kFloat8, "-2.5", "-2.5"},
      {kFloat8, "100", "100"},
      {kFloat8, "123456", "123456"},
      {kFloat8, "1000000", "1e+06"},
      {kFloat8, "1234567", "1.234567e+06"},
      {kFloat8, "0.0001", "0.0001"},
      {kFloat8, "0.00001", "1e-05"},
      {kFloat8, "0.000123", "0.000123"},
      {kFloat8, "0.30000000000000004", "0.30000000000000004"},
      {kFloat8, "1e+100", "1e+100"},
      {kFloat8, "5e-324", "5e-324"},
      {kFloat8, "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {kFloat8, "-0", "-0"},
      {kFloat8, "0", "0"},
      {kFloat8, "NaN", "NaN"},
      {kFloat8, "Infinity", "+Inf"},
      {kFloat8, "-Infinity", "-Inf"},
      {kFloat4, "1.1", "1.1"},
      {kFloat4, "3.4028235e+38", "3.4028235e+38"},

      {kBytea, "\\x00ff41", "\0\xff" "A"s},
      {kBytea, "\\x", ""},
      {kBytea, "a\\000b\\\\", "a\0b\\"s},  // the escape output form
  };
  // The view form, with one scratch string reused across values as a row scan reuses it.
  std::string scratch = "left over";
  // Scratch starts non-empty and is shared by every case, so text left over from an earlier value
  // would show up as a wrong result.
  for (const Case& c : cases) {
    EXPECT_EQ(pg::ColumnText(c.type, c.in), c.out) << "type " << c.type << ", text " << c.in;
    EXPECT_EQ(pg::ColumnView(c.type, c.in, scratch), c.out) << "view, type " << c.type << ", text " << c.in;
  }
}

// Two lowercase hex digits per byte after the \x prefix: empty input gives just \x, and bytes 00
// ff 41 give \x00ff41, the same text the bytea case above reads back.
TEST(ByteaHex, WritesTheHexInputForm) {
  EXPECT_EQ(pg::ByteaHex(""), "\\x");
  EXPECT_EQ(pg::ByteaHex("\0\xff" "A"s), "\\x00ff41");
}

}  // namespace
