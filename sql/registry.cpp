/*
 * Keeps one process-wide map from driver name to driver, guarded by a single mutex. Register adds
 * entries, refusing a null driver or a name taken already, and FindDriver reads them. Both reach
 * the map through the registry built on first use.
 */
#include "sql/registry.h"

#include <map>
#include <mutex>
#include <string>

#include "base/traced_error.h"
#include "sql/db.h"

namespace sql {
namespace {

struct Registry {
  std::mutex mu;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
};

// Built on first use: drivers register from static initialisers of other files.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void Register(std::string name, std::shared_ptr<Driver> driver) {
  if (!driver) throw base::TracedError("sql: Register driver is nil");
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  // A second registration under the same name throws and leaves the first driver in place.
  if (registry.drivers.count(name) != 0) {
    throw base::TracedError("sql: Register called twice for driver " + name);
  }
  registry.drivers.emplace(std::move(name), std::move(driver));
}

std::shared_ptr<Driver> FindDriver(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  auto it = registry.drivers.find(name);
  return it == registry.drivers.end() ? nullptr : it->second;
}

}  // namespace sql
