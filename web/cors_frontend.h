#pragma once
// The policy under which the browser front end on port 3021 calls the service.
#include "web/cors_policy.h"

namespace web {

CorsPolicy FrontEndCorsPolicy();

}  // namespace web
