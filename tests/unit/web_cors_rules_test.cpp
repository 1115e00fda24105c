/*
 * Checks the normalising helpers and the header sets CorsRules derives once from a CorsPolicy.
 * Lists are trimmed and case-normalised, with repeats dropped keeping first-seen order, then
 * joined with commas; settings left off add no header. NormalHeaders are meant for ordinary
 * replies and PreflightHeaders for preflights, and a policy allowing all origins carries a fixed
 * "*" allow-origin and no Vary. Header sets are compared as name and values lists in the order the
 * rules built them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "web_cors_fixture.h"
#include "web/cors_normalize.h"
#include "web/cors_rules.h"

namespace web {
namespace {

using Lines = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Flattens a header set to name and values pairs, keeping order and repeats, so a whole set can be
// compared in one expectation.
Lines LinesOf(const ReplyHeaders& h) {
  Lines out;
  for (const auto& e : h.All()) out.emplace_back(e.name, e.values);
  return out;
}

TEST(CorsNormalize, TrimsLowerCasesAndDropsRepeatsInOrder) {
  EXPECT_EQ(NormalizeCorsList({" http://A.example ", "http://b", "http://a.example", "\tHTTP://B\n"}),
            (std::vector<std::string>{"http://a.example", "http://b"}));
  // Repeats are found before upper-casing, so any spelling of a method counts once.
  EXPECT_EQ(NormalizeCorsMethods({" get", "POST", "Get", "delete "}),
            (std::vector<std::string>{"GET", "POST", "DELETE"}));
  // Header names become title case per hyphen-separated word, as "x-my-HEADER" gives
  // "X-My-Header", and "content-type" and "Content-Type" count once.
  EXPECT_EQ(NormalizeCorsHeaderNames({"content-type", " ORIGIN", "Content-Type", "x-my-HEADER"}),
            (std::vector<std::string>{"Content-Type", "Origin", "X-My-Header"}));
}

TEST(CorsNormalize, MaxAgeIsWholeSecondsFractionDropped) {
  EXPECT_EQ(MaxAgeText(std::chrono::hours(12)), "43200");
  // Truncated, not rounded: 1999 ms gives "1" and 999 ms gives "0".
  EXPECT_EQ(MaxAgeText(std::chrono::milliseconds(1999)), "1");
  EXPECT_EQ(MaxAgeText(std::chrono::milliseconds(999)), "0");
}

// 43200 is 12 hours in seconds; Vary comes last in the preflight set, after methods, headers and
// max age, but follows credentials in the normal set.
TEST(CorsRules, FrontEndPolicyDerivesTheExactHeaderSets) {
  const CorsRules rules(FrontEndCorsPolicy());
  EXPECT_FALSE(rules.AllOrigins());
  EXPECT_EQ(rules.PreflightStatus(), 204);
  EXPECT_EQ(rules.Origins(), (std::vector<std::string>{"http://localhost:3021"}));
  EXPECT_EQ(LinesOf(rules.NormalHeaders()),
            (Lines{{"Access-Control-Allow-Credentials", {"true"}}, {"Vary", {"Origin"}}}));
  EXPECT_EQ(LinesOf(rules.PreflightHeaders()),
            (Lines{{"Access-Control-Allow-Credentials", {"true"}},
                   {"Access-Control-Allow-Methods", {"GET,POST,PUT,DELETE"}},
                   {"Access-Control-Allow-Headers", {"Origin,Content-Type"}},
                   {"Access-Control-Max-Age", {"43200"}},
                   {"Vary", {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}}}));
}

TEST(CorsRules, ListsAreNormalisedBeforeJoining) {
  CorsPolicy p;
  p.origins = {" HTTP://Front.Example:3021 ", "http://front.example:3021"};
  p.methods = {"get", " post", "GET"};
  p.request_headers = {"content-type", "x-trace-id", "Content-Type"};
  // Exposed headers go in the normal set only; "etag" becomes "Etag" and the second spelling of
  // x-total-count is dropped.
  p.exposed_headers = {"x-total-count", "X-Total-Count", "etag"};
  const CorsRules rules(p);
  EXPECT_EQ(rules.Origins(), (std::vector<std::string>{"http://front.example:3021"}));
  EXPECT_EQ(rules.PreflightHeaders().Get("Access-Control-Allow-Methods"), "GET,POST");
  EXPECT_EQ(rules.PreflightHeaders().Get("Access-Control-Allow-Headers"), "Content-Type,X-Trace-Id");
  EXPECT_EQ(rules.NormalHeaders().Get("Access-Control-Expose-Headers"), "X-Total-Count,Etag");
}

TEST(CorsRules, SettingsLeftOffAddNoHeader) {
  CorsPolicy p;
  p.origins = {"http://a"};
  const CorsRules rules(p);
  EXPECT_EQ(LinesOf(rules.NormalHeaders()), (Lines{{"Vary", {"Origin"}}}));
  EXPECT_EQ(LinesOf(rules.PreflightHeaders()),
            (Lines{{"Vary", {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}}}));
}

TEST(CorsRules, OptionalSettingsWhenOn) {
  CorsPolicy p;
  p.origins = {"http://a"};
  p.private_network = true;
  // A max_age of -5 s adds no Access-Control-Max-Age; private_network adds its header to the
  // preflight set only.
  p.max_age = std::chrono::seconds(-5);
  p.preflight_status = 200;
  const CorsRules rules(p);
  EXPECT_EQ(rules.PreflightStatus(), 200);
  EXPECT_FALSE(rules.PreflightHeaders().Has("Access-Control-Max-Age"));
  EXPECT_EQ(rules.PreflightHeaders().Get("Access-Control-Allow-Private-Network"), "true");
  EXPECT_FALSE(rules.NormalHeaders().Has("Access-Control-Allow-Private-Network"));
}

TEST(CorsRules, StarOriginMeansAllOriginsWithAFixedAllowOrigin) {
  // Both ways of allowing every origin must give the same rules; credentials stay in the set
  // beside the fixed "*".
  for (const bool by_flag : {true, false}) {
    SCOPED_TRACE(by_flag ? "all_origins" : "origin \"*\"");
    CorsPolicy p;
    if (by_flag) p.all_origins = true; else p.origins = {"*"};
    p.credentials = true;
    const CorsRules rules(p);
    EXPECT_TRUE(rules.AllOrigins());
    EXPECT_EQ(LinesOf(rules.NormalHeaders()),
              (Lines{{"Access-Control-Allow-Credentials", {"true"}}, {"Access-Control-Allow-Origin", {"*"}}}));
    EXPECT_EQ(rules.PreflightHeaders().Get("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(rules.PreflightHeaders().Has("Vary"));
  }
}

}  // namespace
}  // namespace web
