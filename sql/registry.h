#pragma once
#include <memory>
#include <string_view>

#include "sql/driver.h"

namespace sql {

// The driver registered under the name, or null.
std::shared_ptr<Driver> FindDriver(std::string_view name);

}  // namespace sql
