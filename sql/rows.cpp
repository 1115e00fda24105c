/*
 * Walks a result set that was read whole. Next moves a row cursor and closes the set once it
 * passes the end. Each ScanColumn reads one column of the current row through ResultData::View,
 * which may convert the value into that column's scratch string.
 */
#include "sql/rows.h"

#include "sql/int_text.h"

namespace sql {

Rows Rows::Failure(std::string text) {
  Rows rows;
  rows.failed_ = true;
  rows.error_ = std::move(text);
  return rows;
}

Rows Rows::Of(std::unique_ptr<ResultData> data) {
  Rows rows;
  rows.data_ = std::move(data);
  return rows;
}

bool Rows::Next() {
  if (!data_) return false;
  if (started_) {
    // The first call stays on row 0, so an empty set returns false, and closes, on the first call.
    ++row_;
  } else {
    started_ = true;
  }
  if (row_ < data_->RowCount()) return true;
  Close();
  return false;
}

bool Rows::ScanColumn(std::size_t column, std::string& dest) {
  // scratch_[column] exists because Scan resizes scratch_ to the column count before reading.
  std::optional<std::string_view> value = data_->View(row_, column, scratch_[column]);
  if (!value) return false;
  dest.assign(*value);
  return true;
}

bool Rows::ScanColumn(std::size_t column, std::string_view& dest) {
  std::optional<std::string_view> value = data_->View(row_, column, scratch_[column]);
  if (!value) return false;
  dest = *value;
  return true;
}

bool Rows::ScanColumn(std::size_t column, std::int64_t& dest) {
  std::optional<std::string_view> value = data_->View(row_, column, scratch_[column]);
  // NULL fails, and so does text that is not a plain decimal in range, e.g. "12a" or
  // "9223372036854775808".
  return value && ParseInt64(*value, dest);
}

}  // namespace sql
