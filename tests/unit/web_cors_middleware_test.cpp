/*
 * Runs the middleware from NewCors in a two-step Chain, with a fake reply writer and an empty
 * body, and checks what it leaves in the reply and whether the chain reached the handler. Run
 * fills a Request with the method, path, host and Origin headers, builds a Context over request,
 * reply, body and chain, and drives Context::Next to completion on a fresh io_context. Refused and
 * preflight requests end with the reply written and the handler skipped; allowed and own-host
 * requests reach the handler with the reply still unwritten.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "web/context.h"
#include "web/cors.h"
#include "web_cors_fixture.h"

namespace web {
namespace {

using Lines = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Keeps status, headers and the written flag in public fields for the tests to read; status starts
// at 200, so a status the middleware never set shows up as 200.
class FakeReply : public ReplyWriter {
 public:
  ReplyHeaders& Headers() override { return headers; }
  int Status() const override { return status; }
  void SetStatus(int code) override { status = code; }
  bool Written() const override { return written; }
  void WriteHeaderNow() override { written = true; }
  asio::awaitable<boost::system::error_code> Write(std::string_view) override {
    written = true;
    co_return boost::system::error_code{};
  }

  ReplyHeaders headers;
  int status = 200;
  bool written = false;
};

// Reports end of body at once with zero bytes read.
class NoBody : public BodyReader {
 public:
  asio::awaitable<BodyRead> ReadSome(std::span<char>) override {
    co_return BodyRead{0, asio::error::eof};
  }
};

// Runs the middleware followed by a handler that records whether the chain went on.
class CorsMiddleware : public testing::Test {
 protected:
  // The host is fixed, so an Origin naming that host and port is treated as the request's own
  // host.
  void Run(const CorsPolicy& policy, std::string method, std::vector<std::string> origins,
           std::string path = "/events") {
    request_.method = std::move(method);
    request_.path = std::move(path);
    request_.host = "localhost:3020";
    // Each entry becomes one more Origin value, added in the order given; the tests below show
    // only the first one is used.
    for (auto& o : origins) request_.headers.Add("Origin", std::move(o));
    // The handler is the last step of the chain and only records that Next reached it.
    chain_ = {NewCors(policy), [this](Context&) -> asio::awaitable<void> {
                handler_ran_ = true;
                co_return;
              }};
    Context c(request_, reply_, body_, chain_);
    asio::io_context io;
    // detached discards the coroutine's result; run returns once Next has finished, as the fake
    // reply and body complete without waiting.
    asio::co_spawn(io, c.Next(), asio::detached);
    io.run();
  }

  // Headers in the order the reply holds them, each with all its values, so order and repeats are
  // part of every comparison.
  Lines ReplyLines() const {
    Lines out;
    for (const auto& e : reply_.headers.All()) out.emplace_back(e.name, e.values);
    return out;
  }

  Request request_;
  FakeReply reply_;
  NoBody body_;
  Chain chain_;
  bool handler_ran_ = false;
};

TEST_F(CorsMiddleware, ForeignOriginIsRefusedBeforeTheHandler) {
  Run(FrontEndCorsPolicy(), "POST", {"http://evil.example"});
  EXPECT_EQ(reply_.status, 403);
  EXPECT_TRUE(reply_.written);
  // A refusal writes 403 with no CORS headers at all.
  EXPECT_TRUE(reply_.headers.All().empty());
  EXPECT_FALSE(handler_ran_);
}

TEST_F(CorsMiddleware, PreflightEndsWith204AndReplacesEarlierValues) {
  // Set before Run so the preflight finds it: the expected Vary below holds only the preflight's
  // values, so the earlier value is replaced, not added to; the path has no route and the
  // preflight is answered anyway.
  reply_.headers.Set("Vary", "Accept-Encoding");
  Run(FrontEndCorsPolicy(), "OPTIONS", {"http://localhost:3021"}, "/no/such/path");
  EXPECT_EQ(reply_.status, 204);
  EXPECT_TRUE(reply_.written);
  EXPECT_FALSE(handler_ran_);
  EXPECT_EQ(ReplyLines(),
            (Lines{{"Vary", {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}},
                   {"Access-Control-Allow-Credentials", {"true"}},
                   {"Access-Control-Allow-Methods", {"GET,POST,PUT,DELETE"}},
                   {"Access-Control-Allow-Headers", {"Origin,Content-Type"}},
                   {"Access-Control-Max-Age", {"43200"}},
                   {"Access-Control-Allow-Origin", {"http://localhost:3021"}}}));
}

TEST_F(CorsMiddleware, AllowedRequestGoesOnWithTheNormalHeaders) {
  Run(FrontEndCorsPolicy(), "GET", {"http://localhost:3021"});
  EXPECT_TRUE(handler_ran_);
  EXPECT_EQ(reply_.status, 200);
  EXPECT_FALSE(reply_.written);
  // An allowed request gets credentials, Vary and the echoed origin, and the status stays at the
  // fake's initial 200 for the handler to set.
  EXPECT_EQ(ReplyLines(), (Lines{{"Access-Control-Allow-Credentials", {"true"}},
                                 {"Vary", {"Origin"}},
                                 {"Access-Control-Allow-Origin", {"http://localhost:3021"}}}));
}

TEST_F(CorsMiddleware, OwnHostPassesUntouched) {
  // An origin on the request's own host passes even for OPTIONS and adds no header.
  Run(FrontEndCorsPolicy(), "OPTIONS", {"http://localhost:3020"});
  EXPECT_TRUE(handler_ran_);
  EXPECT_FALSE(reply_.written);
  EXPECT_TRUE(reply_.headers.All().empty());
}

TEST_F(CorsMiddleware, OnlyTheFirstOriginCounts) {
  // The foreign origin comes first, so the allowed one after it does not help.
  Run(FrontEndCorsPolicy(), "GET", {"http://evil.example", "http://localhost:3021"});
  EXPECT_EQ(reply_.status, 403);
  EXPECT_FALSE(handler_ran_);
}

TEST_F(CorsMiddleware, OnlyTheFirstOriginCountsWhenItIsAllowed) {
  Run(FrontEndCorsPolicy(), "GET", {"http://localhost:3021", "http://evil.example"});
  EXPECT_TRUE(handler_ran_);
  EXPECT_EQ(reply_.headers.Get("Access-Control-Allow-Origin"), "http://localhost:3021");
}

TEST_F(CorsMiddleware, RequestDeciderSeesTheRequest) {
  CorsPolicy p;
  // The request decider gets the Context and can look at the path; a policy with only this decider
  // is enough to allow origins.
  p.origin_allowed_for_request = [](Context& c, std::string_view origin) {
    return c.Path() == "/open" && origin == "http://any.example";
  };
  Run(p, "GET", {"http://any.example"}, "/open");
  EXPECT_TRUE(handler_ran_);
  EXPECT_EQ(reply_.headers.Get("Access-Control-Allow-Origin"), "http://any.example");
}

TEST_F(CorsMiddleware, RequestDeciderCanRefuse) {
  CorsPolicy p;
  p.origin_allowed_for_request = [](Context& c, std::string_view) { return c.Path() == "/open"; };
  Run(p, "GET", {"http://any.example"}, "/closed");
  EXPECT_EQ(reply_.status, 403);
  EXPECT_FALSE(handler_ran_);
}

}  // namespace
}  // namespace web
