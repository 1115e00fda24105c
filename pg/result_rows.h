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
  std::optional<std::string_view> View(std::size_t row, std::size_t column,
                                       std::string& scratch) const override;

 private:
  ResultHandle result_;
};

}  // namespace pg
