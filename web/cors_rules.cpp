/*
 * Turns a CorsPolicy into fixed header sets and matching rules once, in the constructor, then
 * answers each request in Decide without changing any state. Decide passes requests with no origin
 * or from the service's own host, refuses origins that OriginAllowed rejects, and otherwise
 * returns a decision whose views point into this object's header sets and into the caller's
 * origin.
 */
#include "web/cors_rules.h"

#include <algorithm>

#include <boost/algorithm/string/join.hpp>

#include "web/cors_normalize.h"

namespace web {
namespace {

constexpr int kForbidden = 403;
constexpr int kNoContent = 204;

bool IsSameHost(std::string_view origin, std::string_view host) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
        origin.substr(scheme.size()) == host) {
      return true;
    }
  }
  return false;
}

}  // namespace

CorsRules::CorsRules(const CorsPolicy& policy)
    : all_origins_(policy.all_origins),
      preflight_status_(policy.preflight_status == 0 ? kNoContent : policy.preflight_status),
      origins_(NormalizeCorsList(policy.origins)),
      origin_allowed_(policy.origin_allowed),
      origin_allowed_for_request_(policy.origin_allowed_for_request) {
  // A "*" entry anywhere in the normalised list turns on all origins, and that choice also decides
  // the header sets below.
  if (std::find(origins_.begin(), origins_.end(), "*") != origins_.end()) all_origins_ = true;
  if (policy.wildcard) {
    // Prefix and suffix around the first and last "*" are all a match needs; a glob library
    // would also give "?" and "[" a meaning that origins must not have.
    for (const auto& o : origins_) {
      const auto first = o.find('*');
      if (first == std::string::npos || o == "*") continue;
      wildcards_.push_back({o.substr(0, first), o.substr(o.rfind('*') + 1)});
    }
  }

  const auto methods = NormalizeCorsMethods(policy.methods);
  const auto request_headers = NormalizeCorsHeaderNames(policy.request_headers);
  const auto exposed = NormalizeCorsHeaderNames(policy.exposed_headers);

  if (policy.credentials) {
    normal_headers_.Set("Access-Control-Allow-Credentials", "true");
    preflight_headers_.Set("Access-Control-Allow-Credentials", "true");
  }
  if (!exposed.empty()) {
    normal_headers_.Set("Access-Control-Expose-Headers", boost::algorithm::join(exposed, ","));
  }
  if (!methods.empty()) {
    preflight_headers_.Set("Access-Control-Allow-Methods", boost::algorithm::join(methods, ","));
  }
  if (!request_headers.empty()) {
    preflight_headers_.Set("Access-Control-Allow-Headers",
                           boost::algorithm::join(request_headers, ","));
  }
  if (policy.max_age > std::chrono::nanoseconds::zero()) {
    preflight_headers_.Set("Access-Control-Max-Age", MaxAgeText(policy.max_age));
  }
  if (policy.private_network) {
    preflight_headers_.Set("Access-Control-Allow-Private-Network", "true");
  }
  if (all_origins_) {
    // The same reply for every origin: nothing for a cache to tell apart.
    normal_headers_.Set("Access-Control-Allow-Origin", "*");
    preflight_headers_.Set("Access-Control-Allow-Origin", "*");
  } else {
    // Each origin gets its own reply, so caches are told to key ordinary replies on Origin and
    // preflights on the two request headers as well.
    normal_headers_.Set("Vary", "Origin");
    preflight_headers_.Set("Vary", std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                                            "Access-Control-Request-Headers"});
  }
}

// Tries all origins, the exact list, the wildcard rules, the plain function and then the
// per-request function, in that order; the first yes wins.
bool CorsRules::OriginAllowed(std::string_view origin, Context* request) const {
  if (all_origins_) return true;
  if (std::find(origins_.begin(), origins_.end(), origin) != origins_.end()) return true;
  for (const auto& w : wildcards_) {
    if (origin.size() >= w.prefix.size() + w.suffix.size() && origin.starts_with(w.prefix) &&
        origin.ends_with(w.suffix)) {
      return true;
    }
  }
  if (origin_allowed_ && origin_allowed_(origin)) return true;
  return request != nullptr && origin_allowed_for_request_ &&
         origin_allowed_for_request_(*request, origin);
}

CorsDecision CorsRules::Decide(std::optional<std::string_view> origin, std::string_view host,
                               std::string_view method, Context* request) const {
  // An absent or empty Origin gives the default decision, Pass with no headers.
  if (!origin || origin->empty()) return {};
  // A page of the service's own host is not a cross-origin caller, listed or not.
  if (IsSameHost(*origin, host)) return {};
  if (!OriginAllowed(*origin, request)) {
    return {.action = CorsAction::Refuse, .headers = nullptr, .allow_origin = {}, .status = kForbidden};
  }
  // When all origins are allowed, the header sets already hold "*", so there is no origin to echo.
  const std::string_view echo = all_origins_ ? std::string_view() : *origin;
  // Any OPTIONS request from an allowed origin is treated as a preflight, whether or not it
  // carries Access-Control-Request-Method.
  if (method == "OPTIONS") {
    return {.action = CorsAction::Preflight,
            .headers = &preflight_headers_,
            .allow_origin = echo,
            .status = preflight_status_};
  }
  return {.action = CorsAction::Allow, .headers = &normal_headers_, .allow_origin = echo, .status = 0};
}

}  // namespace web
