#pragma once
// The cross-origin middleware.
#include "web/context.h"
#include "web/cors_policy.h"

namespace web {

// Checks the policy (a conflict ends the process with status 2), derives its reply headers
// once, and returns the middleware that applies it to each request.
Handler NewCors(const CorsPolicy& policy);

}  // namespace web
