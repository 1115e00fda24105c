/*
 * Checks CorsPolicyConflict, which returns the text of the first conflict a CorsPolicy has or
 * nullopt when there is none, and NewCors, which ends the process with status 2 and a "fatal: "
 * line on stderr when a conflict exists. The table cases are built by applying a lambda to a
 * default policy, so each differs from the default only in what it sets. The order of checks
 * matters: an all-origins conflict is reported before the origin list is looked at, and origins
 * are checked as written, before any trimming or lower-casing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/stack_text.h"
#include "web/cors.h"
#include "web/cors_check.h"
#include "web_cors_fixture.h"

namespace web {
namespace {

// Expected messages are compared as exact text; the bad-origin message lists only the schemes the
// policy allows, which are http and https when no other setting is on.
const char* const kAllEnabled =
    "conflict settings: all origins enabled. origin_allowed or origin_allowed_for_request or "
    "origins is not needed";
const char* const kAllDisabled = "conflict settings: all origins disabled";
const char* const kBadOrigin = "bad origin: origins must contain '*' or include http://,https://";

// Deciders that accept every origin; the conflict check only needs them to be present.
bool AnyOrigin(std::string_view) { return true; }
bool AnyOriginFor(Context&, std::string_view) { return true; }

TEST(CorsPolicyConflict, FirstConflictInCheckOrder) {
  struct Case {
    const char* name;
    CorsPolicy policy;
    std::optional<std::string> want;
  };
  // Takes a lambda that edits a fresh default policy and returns the result, so each case reads as
  // the one change it makes.
  auto with = [](auto change) {
    CorsPolicy p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"all origins with a list", with([](CorsPolicy& p) { p.all_origins = true; p.origins = {"http://a"}; }), kAllEnabled},
      {"all origins with a decider", with([](CorsPolicy& p) { p.all_origins = true; p.origin_allowed = AnyOrigin; }), kAllEnabled},
      {"all origins with a request decider", with([](CorsPolicy& p) { p.all_origins = true; p.origin_allowed_for_request = AnyOriginFor; }), kAllEnabled},
      {"all-origins conflict comes before a bad origin", with([](CorsPolicy& p) { p.all_origins = true; p.origins = {"a.example"}; }), kAllEnabled},
      {"all origins alone", with([](CorsPolicy& p) { p.all_origins = true; }), std::nullopt},
      {"nothing allows any origin", CorsPolicy{}, kAllDisabled},
      {"a decider alone is enough", with([](CorsPolicy& p) { p.origin_allowed = AnyOrigin; }), std::nullopt},
      {"a request decider alone is enough", with([](CorsPolicy& p) { p.origin_allowed_for_request = AnyOriginFor; }), std::nullopt},
      {"no scheme", with([](CorsPolicy& p) { p.origins = {"localhost:3021"}; }), kBadOrigin},
      {"a later entry is bad", with([](CorsPolicy& p) { p.origins = {"http://a", "ftp://b"}; }), kBadOrigin},
      {"checked before trimming", with([](CorsPolicy& p) { p.origins = {" http://a"}; }), kBadOrigin},
      {"checked before lower-casing", with([](CorsPolicy& p) { p.origins = {"HTTP://a"}; }), kBadOrigin},
      {"ws without web sockets", with([](CorsPolicy& p) { p.origins = {"ws://a"}; }), kBadOrigin},
      {"a star needs no scheme", with([](CorsPolicy& p) { p.origins = {"*.example.com", "*"}; }), std::nullopt},
      {"ws with web sockets", with([](CorsPolicy& p) { p.web_sockets = true; p.origins = {"wss://a"}; }), std::nullopt},
      {"file with file origins", with([](CorsPolicy& p) { p.file_origins = true; p.origins = {"file://"}; }), std::nullopt},
      {"extension", with([](CorsPolicy& p) { p.browser_extensions = true; p.origins = {"chrome-extension://abc"}; }), std::nullopt},
      {"custom scheme", with([](CorsPolicy& p) { p.custom_schemes = {"tauri://"}; p.origins = {"tauri://localhost"}; }), std::nullopt},
  };
  // SCOPED_TRACE attaches the case name to any expectation that fails inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CorsPolicyConflict(c.policy), c.want);
  }
}

// With every option on, the allowed schemes are listed in a fixed order: http and https, then the
// custom schemes, then ws and wss, then file.
TEST(CorsPolicyConflict, MessageListsTheSchemesTheSettingsAllow) {
  CorsPolicy p;
  p.origins = {"gopher://a"};
  p.web_sockets = true;
  p.file_origins = true;
  p.custom_schemes = {"app://"};
  EXPECT_EQ(CorsPolicyConflict(p),
            "bad origin: origins must contain '*' or include http://,https://,app://,ws://,wss://,file://");
}

// The fixture policy must pass the check, and NewCors on it must return something that converts to
// true.
TEST(CorsPolicyConflict, FrontEndPolicyHolds) {
  EXPECT_EQ(CorsPolicyConflict(FrontEndCorsPolicy()), std::nullopt);
  EXPECT_TRUE(NewCors(FrontEndCorsPolicy()));
}

TEST(NewCorsDeathTest, ConflictEndsTheProcessWithStatus2) {
  // Each child below is a fork of this process that prints a call stack before it ends:
  // symbolise one here first, so that the children start from this process's symbolisation
  // state rather than each reading the debug information anew.
  ASSERT_NE(base::StackText(boost::stacktrace::stacktrace()), "");
  // Each EXPECT_EXIT runs NewCors in a child and requires exit code 2 with stderr matching the
  // pattern; the pattern is a regular expression, which is why the dot and the star are escaped.
  CorsPolicy all_enabled;
  all_enabled.all_origins = true;
  all_enabled.origins = {"http://localhost:3021"};
  EXPECT_EXIT(NewCors(all_enabled), testing::ExitedWithCode(2),
              "fatal: conflict settings: all origins enabled\\. origin_allowed or "
              "origin_allowed_for_request or origins is not needed\n");

  EXPECT_EXIT(NewCors(CorsPolicy{}), testing::ExitedWithCode(2),
              "fatal: conflict settings: all origins disabled\n");

  // Starting from the fixture policy keeps every other setting valid, so the scheme-less origin is
  // the only possible conflict.
  CorsPolicy bad_origin = FrontEndCorsPolicy();
  bad_origin.origins = {"localhost:3021"};
  EXPECT_EXIT(NewCors(bad_origin), testing::ExitedWithCode(2),
              "fatal: bad origin: origins must contain '\\*' or include http://,https://\n");
}

}  // namespace
}  // namespace web
