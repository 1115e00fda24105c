/*
 * Tests Rows and integer parsing on in-memory results, with no server. TableResult serves cells
 * from vectors, with NULL as an empty optional. ConvertingResult adds values built in the scratch
 * string. Rows::Of wraps one result, and the tests walk it with Next and Scan and check what Scan
 * refuses.
 */
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sql/int_text.h"
#include "sql/rows.h"

namespace {

using Cell = std::optional<std::string>;

class TableResult : public sql::ResultData {
 public:
  TableResult(std::size_t columns, std::vector<std::vector<Cell>> rows)
      : columns_(columns), rows_(std::move(rows)) {}
  std::size_t RowCount() const override { return rows_.size(); }
  std::size_t ColumnCount() const override { return columns_; }
  // Cells are handed out in place, so the scratch string is left untouched; at() throws on a row
  // or column out of range.
  std::optional<std::string_view> View(std::size_t row, std::size_t column, std::string&) const override {
    const Cell& cell = rows_.at(row).at(column);
    if (!cell) return std::nullopt;
    return std::string_view(*cell);
  }

 private:
  std::size_t columns_;
  std::vector<std::vector<Cell>> rows_;
};

// Accepts one optional sign, then at least one digit, and leading zeros are allowed. The range is
// exactly that of int64, so one past either end fails. Spaces, fractions, exponents and hex
// prefixes are refused.
TEST(ParseInt64, AcceptsOnlySignAndDigitsWithinRange) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"+42", true, 42},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"1e+06", false, 0},
      {"0x10", false, 0},
      {"true", false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel makes a successful parse prove it wrote the value, e.g. "0" must turn 12345
    // into 0.
    std::int64_t value = 12345;
    EXPECT_EQ(sql::ParseInt64(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(Rows, WalksRowsAndClosesAtTheEnd) {
  sql::Rows rows = sql::Rows::Of(std::make_unique<TableResult>(
      2, std::vector<std::vector<Cell>>{{"1", "one"}, {"2", "two"}}));
  std::int64_t id = 0;
  std::string name;
  EXPECT_FALSE(rows.Scan(id, name)) << "no current row before the first Next";
  ASSERT_TRUE(rows.Next());
  ASSERT_TRUE(rows.Scan(id, name));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(name, "one");
  ASSERT_TRUE(rows.Next());
  ASSERT_TRUE(rows.Scan(id, name));
  EXPECT_EQ(id, 2);
  EXPECT_EQ(name, "two");
  // After the last row, Next closes the rows: Scan then fails, a further Next stays false, and
  // Close may run twice without marking the rows failed.
  EXPECT_FALSE(rows.Next());
  EXPECT_FALSE(rows.Scan(id, name)) << "closed at the end";
  EXPECT_FALSE(rows.Next());
  rows.Close();
  rows.Close();
  EXPECT_FALSE(rows.Failed());
}

TEST(Rows, ScanRefusesWhatCannotBeRead) {
  sql::Rows rows = sql::Rows::Of(std::make_unique<TableResult>(
      2, std::vector<std::vector<Cell>>{{"x7", "a"}, {std::nullopt, "b"}, {"3", std::nullopt}}));
  std::int64_t id = 0;
  std::string text;
  ASSERT_TRUE(rows.Next());
  // Scan needs exactly one readable destination per column; the same variable may be named twice.
  EXPECT_FALSE(rows.Scan(id, text)) << "integer destination, text not an integer";
  EXPECT_TRUE(rows.Scan(text, text)) << "the same value reads as text";
  EXPECT_FALSE(rows.Scan(text)) << "fewer destinations than columns";
  ASSERT_TRUE(rows.Next());
  // NULL fails the scan whatever the destination type and whichever column holds it.
  EXPECT_FALSE(rows.Scan(id, text)) << "NULL into an integer";
  EXPECT_FALSE(rows.Scan(text, text)) << "NULL into a text";
  ASSERT_TRUE(rows.Next());
  EXPECT_FALSE(rows.Scan(id, text)) << "NULL in the last column";
}

// Values starting with '~' are converted: upper-cased into the scratch string, the way a
// client converts dates or booleans; the rest are handed out in place.
class ConvertingResult : public TableResult {
 public:
  using TableResult::TableResult;
  // Values starting with a tilde are rebuilt in scratch, so the returned view is valid only while
  // that scratch string is unchanged.
  std::optional<std::string_view> View(std::size_t row, std::size_t column, std::string& scratch) const override {
    std::optional<std::string_view> raw = TableResult::View(row, column, scratch);
    if (!raw || raw->empty() || raw->front() != '~') return raw;
    scratch.assign(raw->substr(1));
    for (char& ch : scratch) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return std::string_view(scratch);
  }
};

// Two converted columns in one row must both stay readable, which holds only if Rows gives each
// column its own scratch string. The second row shows a std::string destination taking a copy of a
// converted value.
TEST(Rows, ViewsOfConvertedValuesStayApartWithinARow) {
  sql::Rows rows = sql::Rows::Of(std::make_unique<ConvertingResult>(
      4, std::vector<std::vector<Cell>>{{"~12", "~ab", "plain", "~cd"}, {"~7", "x", "~longer value", "~y"}}));
  std::int64_t id = 0;
  std::string_view a, b, c;
  ASSERT_TRUE(rows.Next());
  ASSERT_TRUE(rows.Scan(id, a, b, c));
  EXPECT_EQ(id, 12);
  EXPECT_EQ(a, "AB");
  EXPECT_EQ(b, "plain");
  EXPECT_EQ(c, "CD");
  ASSERT_TRUE(rows.Next());
  std::string copy;
  ASSERT_TRUE(rows.Scan(id, a, copy, c));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(a, "x");
  EXPECT_EQ(copy, "LONGER VALUE");
  EXPECT_EQ(c, "Y");
}

TEST(Rows, FailureHasNoRows) {
  // A failed result carries only its error text: Next is false at once, and Close is still
  // allowed.
  sql::Rows rows = sql::Rows::Failure("relation does not exist");
  EXPECT_TRUE(rows.Failed());
  EXPECT_EQ(rows.ErrorText(), "relation does not exist");
  EXPECT_FALSE(rows.Next());
  rows.Close();
}

}  // namespace
