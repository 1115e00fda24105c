#pragma once
// The settings of one new connection: defaults, then the PostgreSQL environment variables,
// then the connection string, checked and turned into what libpq is given.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pg/environment.h"

namespace pg {

struct ConnectConfig {
  std::string host;  // a name or an address; a directory (leading '/') means a local socket
  std::string port;  // 1 to 65535
  std::optional<std::chrono::seconds> timeout;  // TCP connect plus start-up exchange
  // Every keyword libpq would otherwise take from its own environment or files, given
  // explicitly; host and hostaddr are added once the name is resolved.
  std::vector<std::pair<std::string, std::string>> keywords;
};

struct ConfigResult {
  std::optional<ConnectConfig> config;
  std::optional<std::string> error;  // set when config is not
};

// Throws base::TracedError("setting NAME not supported") when a refused variable is present,
// whatever its value: that failure is meant to escape the request.
ConfigResult BuildConfig(std::string_view dsn, const Environment& env);

}  // namespace pg
