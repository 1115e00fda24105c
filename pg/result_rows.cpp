#include "pg/result_rows.h"

#include "pg/column_text.h"

namespace pg {

std::size_t ResultRows::RowCount() const {
  return result_ ? static_cast<std::size_t>(PQntuples(result_.get())) : 0;
}

std::size_t ResultRows::ColumnCount() const {
  return result_ ? static_cast<std::size_t>(PQnfields(result_.get())) : 0;
}

bool ResultRows::Text(std::size_t row, std::size_t column, std::string& out) const {
  const int r = static_cast<int>(row), c = static_cast<int>(column);
  if (PQgetisnull(result_.get(), r, c)) return false;
  std::string_view raw(PQgetvalue(result_.get(), r, c),
                       static_cast<std::size_t>(PQgetlength(result_.get(), r, c)));
  out = ColumnText(PQftype(result_.get(), c), raw);
  return true;
}

}  // namespace pg
