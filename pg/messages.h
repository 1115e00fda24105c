#pragma once
#include <string>

#include <libpq-fe.h>

namespace pg {

// "SEVERITY: message (SQLSTATE code)" for an error the server reported, libpq's own text
// for one it made up itself.
std::string ResultError(const PGresult* result);

// libpq's last error on the connection, without the trailing line break.
std::string ConnError(const PGconn* conn);

}  // namespace pg
