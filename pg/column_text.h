#pragma once
#include <string>
#include <string_view>

#include <libpq-fe.h>

namespace pg {

// Column type oids the conversions depend on (pg_type.oid, fixed in every server).
namespace oid {
inline constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                     kText = 25, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043,
                     kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184,
                     kTimetz = 1266;
}

// A column value as the server sent it in text form, turned into the text a caller reads:
// by the column's type, a pure function.
std::string ColumnText(Oid type, std::string_view text);

// The same text without a copy where the type leaves it as sent; otherwise converted into
// `scratch`, which the view then points into.
std::string_view ColumnView(Oid type, std::string_view text, std::string& scratch);

}  // namespace pg
