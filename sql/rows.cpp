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
    ++row_;
  } else {
    started_ = true;
  }
  if (row_ < data_->RowCount()) return true;
  Close();
  return false;
}

bool Rows::ScanColumn(std::size_t column, std::string& dest) const {
  return data_->Text(row_, column, dest);
}

bool Rows::ScanColumn(std::size_t column, std::int64_t& dest) const {
  std::string text;
  return data_->Text(row_, column, text) && ParseInt64(text, dest);
}

}  // namespace sql
