/*
 * Tables of Decide calls on CorsRules built from policies, each giving an optional Origin header,
 * the Host and the method, and checking the action and status that come back. ExpectDecisions also
 * checks what every decision must keep: Pass and Refuse carry no headers and no allow_origin,
 * Preflight and Allow point at the rules' own preflight or normal header set, and unless all
 * origins are allowed the allow_origin is the received origin unchanged. The cases show that an
 * origin naming the request's own host passes before the list is consulted, and that only an exact
 * "OPTIONS" counts as a preflight.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web_cors_fixture.h"
#include "web/cors_rules.h"

namespace web {
namespace {

constexpr const char* kFront = "http://localhost:3021";

// A status of 0 is what Pass and Allow decisions carry, since the middleware sets no status for
// them.
struct Want {
  CorsAction action;
  int status = 0;
};

struct Case {
  const char* name;
  std::optional<std::string> origin;
  const char* host;
  const char* method;
  Want want;
};

// Runs every case against the same rules, so the header-set pointers below can be compared with
// that one object.
void ExpectDecisions(const CorsRules& rules, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing Origin header goes in as nullopt, distinct from the empty string; in the front-end
    // table both end in Pass.
    const auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    const CorsDecision d = rules.Decide(origin, c.host, c.method);
    EXPECT_EQ(d.action, c.want.action);
    EXPECT_EQ(d.status, c.want.status);
    switch (d.action) {
      case CorsAction::Pass:
      case CorsAction::Refuse:
        EXPECT_EQ(d.headers, nullptr);
        EXPECT_TRUE(d.allow_origin.empty());
        break;
      case CorsAction::Preflight:
        // Compared by address: the decision refers to the header set held by the rules rather than
        // to a copy.
        EXPECT_EQ(d.headers, &rules.PreflightHeaders());
        break;
      case CorsAction::Allow:
        EXPECT_EQ(d.headers, &rules.NormalHeaders());
        break;
    }
    // With all origins on, the origin is supplied by the fixed header set instead, so the echo is
    // only checked otherwise.
    if ((d.action == CorsAction::Preflight || d.action == CorsAction::Allow) && !rules.AllOrigins()) {
      EXPECT_EQ(d.allow_origin, *c.origin);  // echoed exactly as received
    }
  }
}

// Refuse always comes with 403; the 204 of Preflight is the default preflight status, replaced
// when the policy sets preflight_status.
const Want kPass{CorsAction::Pass};
const Want kRefuse{CorsAction::Refuse, 403};
const Want kPreflight{CorsAction::Preflight, 204};
const Want kAllow{CorsAction::Allow};

TEST(CorsDecide, FrontEndPolicy) {
  const CorsRules rules(FrontEndCorsPolicy());
  // An origin counts as the own host only when its part after an http or https scheme equals the
  // Host exactly; a change of letter case, a trailing slash or another scheme makes it an ordinary
  // origin, refused because the list holds only the front-end origin. Lower-case "options" is an
  // ordinary allowed request, not a preflight.
  ExpectDecisions(rules, {
      {"no origin", std::nullopt, "localhost:3020", "GET", kPass},
      {"empty origin", "", "localhost:3020", "OPTIONS", kPass},
      {"allowed", kFront, "localhost:3020", "GET", kAllow},
      {"allowed POST", kFront, "localhost:3020", "POST", kAllow},
      {"allowed preflight", kFront, "localhost:3020", "OPTIONS", kPreflight},
      {"allowed, options in lower case", kFront, "localhost:3020", "options", kAllow},
      {"allowed, a method without a route", kFront, "localhost:3020", "DELETE", kAllow},
      {"own host over http", "http://localhost:3020", "localhost:3020", "OPTIONS", kPass},
      {"own host over https", "https://localhost:3020", "localhost:3020", "POST", kPass},
      {"own host by address", "http://127.0.0.1:3020", "127.0.0.1:3020", "GET", kPass},
      {"own host wins over the list", kFront, "localhost:3021", "OPTIONS", kPass},
      {"own host, another letter case", "http://LOCALHOST:3020", "localhost:3020", "GET", kRefuse},
      {"own host, trailing slash", "http://localhost:3020/", "localhost:3020", "GET", kRefuse},
      {"own host, other scheme", "ws://localhost:3020", "localhost:3020", "GET", kRefuse},
      {"capital scheme", "HTTP://localhost:3021", "localhost:3020", "GET", kRefuse},
      {"capital host", "http://Localhost:3021", "localhost:3020", "GET", kRefuse},
      {"trailing slash", "http://localhost:3021/", "localhost:3020", "GET", kRefuse},
      {"another port", "http://localhost:3022", "localhost:3020", "GET", kRefuse},
      {"https", "https://localhost:3021", "localhost:3020", "GET", kRefuse},
      {"not trimmed", " http://localhost:3021", "localhost:3020", "GET", kRefuse},
      {"prefix only", "http://localhost:302", "localhost:3020", "GET", kRefuse},
      {"null", "null", "localhost:3020", "GET", kRefuse},
      {"foreign preflight", "http://evil.example", "localhost:3020", "OPTIONS", kRefuse},
  });
}

// The policy's entries are lower-cased when the rules are built, while the request's origin is
// compared as received, so only the lower-case spelling matches.
TEST(CorsDecide, ListIsComparedInNormalForm) {
  CorsPolicy p;
  p.origins = {"http://Front.Example"};
  ExpectDecisions(CorsRules(p), {
      {"lower-case request", "http://front.example", "api", "GET", kAllow},
      {"as written in the policy", "http://Front.Example", "api", "GET", kRefuse},
  });
}

// Own-host origins still pass here, before the all-origins rule applies.
TEST(CorsDecide, AllOriginsSetsNoOriginOfItsOwn) {
  CorsPolicy p;
  p.all_origins = true;
  const CorsRules rules(p);
  ExpectDecisions(rules, {
      {"any origin", "http://anything.example", "api", "GET", kAllow},
      {"any preflight", "null", "api", "OPTIONS", kPreflight},
      {"own host still passes", "http://api", "api", "GET", kPass},
  });
  // Even for an allowed request allow_origin stays empty when all origins are on.
  EXPECT_TRUE(rules.Decide("http://x", "api", "GET").allow_origin.empty());
}

// The star in an entry stands for any text, including none, between the scheme and the fixed
// suffix, but only once wildcard is set; scheme and suffix must match exactly, so the bare domain
// and a longer suffix are refused.
TEST(CorsDecide, WildcardOriginsOnlyWhenEnabled) {
  CorsPolicy p;
  p.origins = {"https://*.example.com"};
  ExpectDecisions(CorsRules(p), {
      {"off", "https://a.example.com", "api", "GET", kRefuse},
  });
  p.wildcard = true;
  ExpectDecisions(CorsRules(p), {
      {"subdomain", "https://a.b.example.com", "api", "GET", kAllow},
      {"empty in place of the star", "https://.example.com", "api", "GET", kAllow},
      {"bare domain", "https://example.com", "api", "GET", kRefuse},
      {"other scheme", "http://a.example.com", "api", "GET", kRefuse},
      {"other suffix", "https://a.example.com.evil", "api", "GET", kRefuse},
  });
}

// An origin the list lacks is still allowed when origin_allowed accepts it, and a decided
// preflight takes the policy's preflight_status of 200 in place of 204.
TEST(CorsDecide, DecidersAnswerForOriginsTheListLacks) {
  CorsPolicy p;
  p.origins = {"http://listed"};
  p.origin_allowed = [](std::string_view o) { return o == "http://decided"; };
  p.preflight_status = 200;
  ExpectDecisions(CorsRules(p), {
      {"listed", "http://listed", "api", "GET", kAllow},
      {"decided", "http://decided", "api", "GET", kAllow},
      {"decided preflight, own status", "http://decided", "api", "OPTIONS", {CorsAction::Preflight, 200}},
      {"refused", "http://other", "api", "GET", kRefuse},
  });
}

// Decide gets no Context, so the request decider cannot be asked here: the origin is refused and
// the counter stays at 0, although the decider would have accepted.
TEST(CorsDecide, RequestDeciderIsAskedOnlyWithTheRequest) {
  CorsPolicy p;
  int asked = 0;
  p.origin_allowed_for_request = [&asked](Context&, std::string_view) { return ++asked > 0; };
  const CorsRules rules(p);
  EXPECT_EQ(rules.Decide("http://x", "api", "GET").action, CorsAction::Refuse);
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace web
