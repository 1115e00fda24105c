#include <cstdint>
#include <optional>
#include <string>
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
  bool Text(std::size_t row, std::size_t column, std::string& out) const override {
    const Cell& cell = rows_.at(row).at(column);
    if (!cell) return false;
    out = *cell;
    return true;
  }

 private:
  std::size_t columns_;
  std::vector<std::vector<Cell>> rows_;
};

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
  EXPECT_FALSE(rows.Scan(id, text)) << "integer destination, text not an integer";
  EXPECT_TRUE(rows.Scan(text, text)) << "the same value reads as text";
  EXPECT_FALSE(rows.Scan(text)) << "fewer destinations than columns";
  ASSERT_TRUE(rows.Next());
  EXPECT_FALSE(rows.Scan(id, text)) << "NULL into an integer";
  EXPECT_FALSE(rows.Scan(text, text)) << "NULL into a text";
  ASSERT_TRUE(rows.Next());
  EXPECT_FALSE(rows.Scan(id, text)) << "NULL in the last column";
}

TEST(Rows, FailureHasNoRows) {
  sql::Rows rows = sql::Rows::Failure("relation does not exist");
  EXPECT_TRUE(rows.Failed());
  EXPECT_EQ(rows.ErrorText(), "relation does not exist");
  EXPECT_FALSE(rows.Next());
  rows.Close();
}

}  // namespace
