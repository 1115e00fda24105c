#pragma once
#include <memory>
#include <string>

#include "sql/db.h"

namespace server {

// The PostgreSQL connection settings: the machine that hosts the service's container, with
// no password (PGPASSWORD supplies it at deployment).
extern const std::string connStr;

// The process-wide database handle: set once by InitDB before serving, only read afterwards.
extern std::shared_ptr<sql::DB> DB;

// Creates the handle (no connection is made) and prints the start-up line. A handle that
// cannot be created ends the process with status 2.
void InitDB();

}  // namespace server
