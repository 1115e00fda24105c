/*
 * Builds the cross-origin middleware. The policy is checked and turned into shared rules once, and
 * each request's decision is then applied to its context.
 */
#include "web/cors.h"

#include <memory>

#include "base/fatal.h"
#include "web/cors_check.h"
#include "web/cors_rules.h"

namespace web {
namespace {

// Pass leaves the chain alone and Refuse aborts with the decision's status. Allow copies the
// prepared headers and the origin onto the reply; a preflight does the same, then ends the chain
// with its status.
void Apply(const CorsDecision& d, Context& c) {
  switch (d.action) {
    case CorsAction::Pass:
      return;
    case CorsAction::Refuse:
      c.AbortWithStatus(d.status);
      return;
    case CorsAction::Preflight:
    case CorsAction::Allow:
      for (const auto& entry : d.headers->All()) c.SetHeader(entry.name, entry.values);
      if (!d.allow_origin.empty()) c.SetHeader("Access-Control-Allow-Origin", std::string(d.allow_origin));
      if (d.action == CorsAction::Preflight) c.AbortWithStatus(d.status);
      return;
  }
}

// The rules are taken by value so that the frame owns them whatever becomes of the chain.
asio::awaitable<void> RunCors(std::shared_ptr<const CorsRules> rules, Context& c) {
  Apply(rules->Decide(c.Header("Origin"), c.Host(), c.Method(), &c), c);
  co_return;
}

}  // namespace

Handler NewCors(const CorsPolicy& policy) {
  // The check runs before any rules are built, so a conflicting policy never produces a
  // middleware.
  if (auto conflict = CorsPolicyConflict(policy)) base::Fatal(*conflict);
  auto rules = std::make_shared<const CorsRules>(policy);
  return [rules](Context& c) { return RunCors(rules, c); };
}

}  // namespace web
