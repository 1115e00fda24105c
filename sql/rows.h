#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sql/driver.h"

namespace sql {

// A fully read result set; its connection is already back in the pool.
class Rows {
 public:
  Rows() = default;
  static Rows Failure(std::string text);
  static Rows Of(std::unique_ptr<ResultData> data);

  bool Failed() const { return failed_; }
  const std::string& ErrorText() const { return error_; }

  // Moves to the next row; false at the end, which also closes the set.
  bool Next();

  // Reads the current row into one destination per column, in order. False when the row
  // does not fit: no current row, a different number of columns, a NULL, or an integer
  // destination whose converted text is not a decimal int64. A std::string_view destination
  // copies nothing: it stays valid until the next call of Next, Scan or Close.
  template <class... Dest>
  bool Scan(Dest&... dest) {
    static_assert(((std::is_same_v<Dest, std::int64_t> || std::is_same_v<Dest, std::string> ||
                    std::is_same_v<Dest, std::string_view>) &&
                   ...),
                  "Scan reads into std::int64_t, std::string or std::string_view");
    if (!OnRow() || data_->ColumnCount() != sizeof...(Dest)) return false;
    if (scratch_.size() < sizeof...(Dest)) scratch_.resize(sizeof...(Dest));
    std::size_t column = 0;
    return (ScanColumn(column++, dest) && ...);
  }

  void Close() { data_.reset(); }

 private:
  bool OnRow() const { return data_ && started_ && row_ < data_->RowCount(); }
  bool ScanColumn(std::size_t column, std::string& dest);
  bool ScanColumn(std::size_t column, std::string_view& dest);
  bool ScanColumn(std::size_t column, std::int64_t& dest);

  bool failed_ = false;
  std::string error_;
  std::unique_ptr<ResultData> data_;
  bool started_ = false;
  std::size_t row_ = 0;
  // Converted values, one per column, reused from row to row.
  std::vector<std::string> scratch_;
};

}  // namespace sql
