// Start-up: the database handle, the HTTP engine with its middleware, the cross-origin
// policy and the routes, then serving on port 3020 until the process is ended from outside.
#include <chrono>

#include "base/memory.h"
#include "base/os.h"
#include "server/database.h"
#include "server/handler.h"
#include "web/cors.h"
#include "web/engine.h"

namespace {

// The full name of a handler of this module, as the debug route lines show it.
#define SERVER_HANDLER(fn) web::NamedHandler{server::fn, "vellomarch/server." #fn}

// The front end is served from this machine on port 3021 and calls with credentials.
web::CorsPolicy CrossOriginPolicy() {
  web::CorsPolicy policy;
  policy.origins = {"http://localhost:3021"};
  policy.methods = {"GET", "POST", "PUT", "DELETE"};
  policy.request_headers = {"Origin", "Content-Type"};
  policy.credentials = true;
  policy.max_age = std::chrono::hours(12);
  return policy;
}

// A closed standard descriptor is filled before any static initialiser runs, those of the
// shared libraries included: the HTTP layer reads its mode (and may fail with a report on
// standard error) and the database driver registers itself before main, and nothing may
// take number 1 or 2 before that. Only an executable's pre-initialisation array runs so early.
void OpenStandardStreams(int, char**, char**) { base::os::OpenNullOnClosedStandardStreams(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*open_standard_streams)(int, char**, char**) =
    &OpenStandardStreams;

}  // namespace

int main() {
  base::TuneAllocator();
  base::os::IgnoreBrokenPipe();
  base::os::RaiseOpenFileLimit();

  server::InitDB();

  auto engine = web::NewDefaultEngine();
  engine->Use(web::NewCors(CrossOriginPolicy()));

  engine->GET("/events", SERVER_HANDLER(GetEvents));
  engine->POST("/events", SERVER_HANDLER(CreateEvent));

  // Serving returns only with an error, which the engine has already reported.
  engine->Run(":3020");
  return 0;
}
