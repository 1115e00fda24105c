#include "pg/environment.h"

#include <cstdlib>

namespace pg {

std::optional<std::string> ProcessEnvironment(const char* name) {
  // The service never changes its own environment, so reading it from any thread is safe.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace pg
