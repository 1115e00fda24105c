// The bare HTTP engine with no routes, so every request takes the not-found chain: the
// request log's cost is the difference between running it with and without the log.
//   bench_engine_server PORT bare|recovery|log
//     bare      no middleware at all
//     recovery  the recovery middleware only
//     log       the request log, then the recovery middleware (as the service has them)
// Listens on 127.0.0.1 only. Run it with EVENTS_MODE=release to keep debug notices out of
// the figures.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/os.h"
#include "web/engine.h"
#include "web/logger.h"
#include "web/recovery.h"

int main(int argc, char** argv) {
  std::string_view variant = argc == 3 ? argv[2] : "";
  int port = argc == 3 ? std::atoi(argv[1]) : 0;
  if (port <= 0 || port > 65535 || (variant != "bare" && variant != "recovery" && variant != "log")) {
    std::fprintf(stderr, "usage: %s PORT bare|recovery|log\n", argv[0]);
    return 2;
  }
  base::os::IgnoreBrokenPipe();
  base::os::RaiseOpenFileLimit();

  web::Engine engine;
  if (variant == "log") engine.Use(web::NewRequestLog());
  if (variant != "bare") engine.Use(web::NewRecovery());

  std::string error = engine.Run("127.0.0.1:" + std::to_string(port));
  std::fprintf(stderr, "bench_engine_server: %s\n", error.c_str());
  return 1;
}
