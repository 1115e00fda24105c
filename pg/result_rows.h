#pragma once
#include "pg/handles.h"
#include "sql/driver.h"

namespace pg {

// A result set kept as libpq read it; each value is converted when it is scanned.
class ResultRows : public sql::ResultData {
 public:
  explicit ResultRows(ResultHandle result) : result_(std::move(result)) {}
  std::size_t RowCount() const override;
  std::size_t ColumnCount() const override;
  bool Text(std::size_t row, std::size_t column, std::string& out) const override;

 private:
  ResultHandle result_;
};

}  // namespace pg
