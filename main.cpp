// Start-up: the database handle, the HTTP engine with its middleware, the cross-origin
// policy and the routes, then serving on port 3020 until the process is ended from outside.
#include <chrono>

#include "base/os.h"
#include "web/cors.h"
#include "web/engine.h"

namespace {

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

}  // namespace

int main() {
  base::os::IgnoreBrokenPipe();
  base::os::RaiseOpenFileLimit();

  auto engine = web::NewDefaultEngine();
  engine->Use(web::NewCors(CrossOriginPolicy()));
  engine->Run(":3020");
  return 0;
}
