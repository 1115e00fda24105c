/*
 * Row and column counts come straight from the held libpq result, and are zero when none is held.
 * A cell is nullopt for SQL NULL; otherwise its raw bytes go to ColumnView with the column's type
 * and the caller's scratch string.
 */
#include "pg/result_rows.h"

#include "pg/column_text.h"

namespace pg {

std::size_t ResultRows::RowCount() const {
  return result_ ? static_cast<std::size_t>(PQntuples(result_.get())) : 0;
}

std::size_t ResultRows::ColumnCount() const {
  return result_ ? static_cast<std::size_t>(PQnfields(result_.get())) : 0;
}

std::optional<std::string_view> ResultRows::View(std::size_t row, std::size_t column,
                                                 std::string& scratch) const {
  const int r = static_cast<int>(row), c = static_cast<int>(column);
  if (PQgetisnull(result_.get(), r, c)) return std::nullopt;
  std::string_view raw(PQgetvalue(result_.get(), r, c),
                       static_cast<std::size_t>(PQgetlength(result_.get(), r, c)));
  return ColumnView(PQftype(result_.get(), c), raw, scratch);
}

}  // namespace pg
