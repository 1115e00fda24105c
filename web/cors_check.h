#pragma once
// The start-up checks of a cross-origin policy.
#include <optional>
#include <string>
#include <vector>

#include "web/cors_policy.h"

namespace web {

// The scheme prefixes that listed origins may begin with: http and https always, then those
// the scheme settings add, in the order of the settings in the record.
std::vector<std::string> AllowedOriginSchemes(const CorsPolicy& policy);

// The first conflict of the policy, as the message that ends the process; none if it holds.
std::optional<std::string> CorsPolicyConflict(const CorsPolicy& policy);

}  // namespace web
