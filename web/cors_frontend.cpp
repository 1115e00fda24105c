#include "web/cors_frontend.h"

namespace web {

CorsPolicy FrontEndCorsPolicy() {
  CorsPolicy p;
  // The front end is served on this machine, which browsers reach as localhost.
  p.origins = {"http://localhost:3021"};
  // PUT and DELETE have no route yet; the front end is told about them already.
  p.methods = {"GET", "POST", "PUT", "DELETE"};
  p.request_headers = {"Origin", "Content-Type"};
  p.credentials = true;
  p.max_age = std::chrono::hours(12);
  return p;
}

}  // namespace web
