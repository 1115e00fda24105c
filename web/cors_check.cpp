/*
 * Start-up validation of a cross-origin policy: the scheme prefixes that listed origins may use,
 * and the first rule the policy breaks.
 */
#include "web/cors_check.h"

#include <algorithm>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>

namespace web {

std::vector<std::string> AllowedOriginSchemes(const CorsPolicy& policy) {
  std::vector<std::string> schemes{"http://", "https://"};
  if (policy.browser_extensions) {
    for (const char* s : {"chrome-extension://", "moz-extension://", "safari-web-extension://",
                          "ms-browser-extension://"}) {
      schemes.emplace_back(s);
    }
  }
  schemes.insert(schemes.end(), policy.custom_schemes.begin(), policy.custom_schemes.end());
  if (policy.web_sockets) {
    schemes.emplace_back("ws://");
    schemes.emplace_back("wss://");
  }
  if (policy.file_origins) schemes.emplace_back("file://");
  return schemes;
}

std::optional<std::string> CorsPolicyConflict(const CorsPolicy& policy) {
  // Allowing all origins must stand alone. With it off, at least one decider function or one
  // listed origin is needed.
  const bool deciders = policy.origin_allowed || policy.origin_allowed_for_request;
  if (policy.all_origins && (deciders || !policy.origins.empty())) {
    return "conflict settings: all origins enabled. origin_allowed or origin_allowed_for_request "
           "or origins is not needed";
  }
  if (!policy.all_origins && !deciders && policy.origins.empty()) {
    return "conflict settings: all origins disabled";
  }
  // Checked as written, before normalisation: a blank or a capital in the scheme fails here.
  const auto schemes = AllowedOriginSchemes(policy);
  for (const auto& origin : policy.origins) {
    // Origins with a wildcard skip the prefix check. Any other origin must start with one of the
    // allowed schemes, and the message lists them all, joined by commas.
    if (origin.find('*') != std::string::npos) continue;
    const bool known = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
      return boost::algorithm::starts_with(origin, s);
    });
    if (!known) {
      return "bad origin: origins must contain '*' or include " + boost::algorithm::join(schemes, ",");
    }
  }
  return std::nullopt;
}

}  // namespace web
