#pragma once
// What a checked cross-origin policy comes to, derived once at start, and the decision for
// one request. Read-only after construction, so all connections share it without a lock.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/cors_policy.h"
#include "web/headers.h"

namespace web {

enum class CorsAction {
  Pass,       // not cross-origin: leave the request untouched
  Refuse,     // end with 403, nothing added
  Preflight,  // add the headers, end with the status
  Allow,      // add the headers, let the chain go on
};

struct CorsDecision {
  CorsAction action = CorsAction::Pass;
  const ReplyHeaders* headers = nullptr;  // Preflight and Allow: the set to copy
  // The value of "Access-Control-Allow-Origin" to set; empty when the set already holds "*".
  std::string_view allow_origin;
  int status = 0;  // Refuse and Preflight
};

class CorsRules {
 public:
  // Expects a policy that passed CorsPolicyConflict.
  explicit CorsRules(const CorsPolicy& policy);

  // `origin` is the first "Origin" value, if any; `host` the request's host as received.
  // `request` is handed to the policy's origin-deciding function that takes it, and only
  // there. The returned views point into this object and into `origin`.
  CorsDecision Decide(std::optional<std::string_view> origin, std::string_view host,
                      std::string_view method, Context* request = nullptr) const;

  bool AllOrigins() const { return all_origins_; }
  int PreflightStatus() const { return preflight_status_; }
  const std::vector<std::string>& Origins() const { return origins_; }
  const ReplyHeaders& NormalHeaders() const { return normal_headers_; }
  const ReplyHeaders& PreflightHeaders() const { return preflight_headers_; }

 private:
  struct WildcardRule {
    std::string prefix;
    std::string suffix;
  };

  bool OriginAllowed(std::string_view origin, Context* request) const;

  bool all_origins_;
  int preflight_status_;
  std::vector<std::string> origins_;
  std::vector<WildcardRule> wildcards_;
  std::function<bool(std::string_view)> origin_allowed_;
  std::function<bool(Context&, std::string_view)> origin_allowed_for_request_;
  ReplyHeaders normal_headers_;
  ReplyHeaders preflight_headers_;
};

}  // namespace web
