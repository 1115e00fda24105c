#pragma once
#include <memory>

#include "sql/driver.h"

namespace pg {

// A PostgreSQL client; one instance is registered as "postgres" at start.
std::shared_ptr<sql::Driver> MakeDriver();

}  // namespace pg
