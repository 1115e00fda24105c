#pragma once
// A policy of the kind the service runs with: one front-end origin, credentials, 12 hours.
#include <chrono>

#include "web/cors_policy.h"

namespace web {

inline CorsPolicy FrontEndCorsPolicy() {
  CorsPolicy policy;
  policy.origins = {"http://localhost:3021"};
  policy.methods = {"GET", "POST", "PUT", "DELETE"};
  policy.request_headers = {"Origin", "Content-Type"};
  policy.credentials = true;
  policy.max_age = std::chrono::hours(12);
  return policy;
}

}  // namespace web
