/*
 * Runs one fake request through a web::Context chain on an io_context, the way the engine does, to
 * test the recovery middleware. Standard output and standard error are captured while it runs.
 * FakeReply and NoBody stand in for the connection, so status, headers and body can be read back
 * afterwards. Each chain ends in an appended sentinel handler that shows whether the chain went on
 * after a failure. A completion handler records any exception that escaped and when the chain
 * ended. Table tests then check IsBrokenConnection and FailureText alone.
 */
#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/reporter.h"
#include "base/traced_error.h"
#include "web/context.h"
#include "web/logger.h"
#include "web/mode.h"
#include "web/recovery.h"

namespace {

namespace asio = boost::asio;
using testing::HasSubstr;
using testing::Not;

// Keeps everything in memory, and its writes never fail. Status starts at 200, so a test can tell
// that nothing set it.
class FakeReply : public web::ReplyWriter {
 public:
  web::ReplyHeaders& Headers() override { return headers_; }
  int Status() const override { return status_; }
  void SetStatus(int code) override { status_ = code; }
  bool Written() const override { return written_; }
  // Marks the reply as sent without adding body bytes, which is how a 500 can be written with an
  // empty body.
  void WriteHeaderNow() override { written_ = true; }
  asio::awaitable<boost::system::error_code> Write(std::string_view data) override {
    written_ = true;
    body_.append(data);
    co_return boost::system::error_code();
  }

  const std::string& Body() const { return body_; }

 private:
  web::ReplyHeaders headers_;
  int status_ = 200;
  bool written_ = false;
  std::string body_;
};

// Each read yields zero bytes and end of file, as for a request with no body.
class NoBody : public web::BodyReader {
 public:
  asio::awaitable<web::BodyRead> ReadSome(std::span<char>) override {
    co_return web::BodyRead{0, asio::error::eof};
  }
};

// One request through a chain, the way the engine runs it, with both console streams
// captured.
class ChainTest : public testing::Test {
 protected:
  // The lowercase cookie header carries "secret" so the tests can check that any dumped head masks
  // it as "Cookie: *" and never leaks the value.
  ChainTest() {
    request_.method = "GET";
    request_.target = "/events?a=1";
    request_.path = "/events";
    request_.raw_query = "a=1";
    request_.host = "localhost:3020";
    request_.client_ip = "127.0.0.1";
    request_.remote_address = "127.0.0.1:50000";
    request_.headers.Add("Host", "localhost:3020");
    request_.headers.Add("cookie", "session=secret");
  }

  // Runs the chain: the handlers given, then an entry that must not run once the chain
  // is aborted. `beside` runs on the same loop once the chain has had its first turn.
  void Run(web::Chain chain, std::function<asio::awaitable<void>()> beside = nullptr) {
    // This sentinel is added after the caller's handlers; after_ran_ stays false if recovery stops
    // the chain.
    chain.push_back([this](web::Context&) -> asio::awaitable<void> {
      after_ran_ = true;
      co_return;
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Built while standard output is captured, so its lines carry no colour.
    for (auto& entry : chain) {
      if (!entry) entry = web::NewRequestLog();
    }
    web::Context context(request_, reply_, body_, chain);
    asio::io_context io;
    // The completion handler sees the exception that left the chain, if any. chain_ended_ lets the
    // beside coroutine see whether the chain had already finished.
    asio::co_spawn(io, context.Next(), [this](std::exception_ptr e) {
      escaped_ = e;
      chain_ended_ = true;
    });
    if (beside) asio::co_spawn(io, beside(), asio::detached);
    io.run();
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    // Copied before the context is destroyed at the end of the function.
    errors_ = context.Errors();
  }

  // Stands for the request log in a chain given to Run.
  static web::Handler Log() { return nullptr; }

  // The thrower runs inside the coroutine, so the exception surfaces when the chain awaits this
  // handler. The co_return is what makes the lambda a coroutine.
  static web::Handler Throw(std::function<void()> thrower) {
    return [thrower](web::Context&) -> asio::awaitable<void> {
      thrower();
      co_return;
    };
  }

  web::Request request_;
  FakeReply reply_;
  NoBody body_;
  bool after_ran_ = false;
  bool chain_ended_ = false;
  std::exception_ptr escaped_;
  std::string out_;
  std::string err_;
  std::vector<web::RecordedError> errors_;
};

// Sets a header before the failure, so a test can check that headers set earlier survive the 500.
web::Handler SetCorsHeader() {
  return [](web::Context& c) -> asio::awaitable<void> {
    c.SetHeader("Access-Control-Allow-Origin", "http://localhost:3021");
    co_return;
  };
}

// The log sits before recovery, so the status it prints is the one recovery set.
TEST_F(ChainTest, FailureBecomes500KeepingHeadersWithoutContentType) {
  Run({Log(), web::NewRecovery(), SetCorsHeader(), Throw([] { throw std::runtime_error("boom"); })});

  EXPECT_FALSE(escaped_);
  EXPECT_FALSE(after_ran_);
  EXPECT_EQ(reply_.Status(), 500);
  EXPECT_TRUE(reply_.Written());
  EXPECT_EQ(reply_.Body(), "");
  EXPECT_EQ(reply_.Headers().Get("Access-Control-Allow-Origin"), "http://localhost:3021");
  EXPECT_FALSE(reply_.Headers().Has("Content-Type"));
  // An ordinary failure is only reported, and is not added to the context's recorded errors.
  EXPECT_TRUE(errors_.empty());

  // The report opens with two line feeds and the red colour escape, and closes with the reset
  // escape.
  EXPECT_THAT(err_, testing::StartsWith("\n\n\x1b[31m"));
  EXPECT_THAT(err_, HasSubstr(" failure caught:\n"));
  EXPECT_THAT(err_, HasSubstr("\nboom\n"));
  EXPECT_THAT(err_, testing::EndsWith("\x1b[0m\n"));
  EXPECT_THAT(err_, Not(HasSubstr("secret")));
  // The request head appears only in debug mode, with the credential masked.
  if (web::IsDebugging()) {
    EXPECT_THAT(err_, HasSubstr("GET /events?a=1 HTTP/1.1\r\nHost: localhost:3020\r\nCookie: *\r\n\r\n"));
  } else {
    EXPECT_THAT(err_, Not(HasSubstr("HTTP/1.1")));
  }

  // The log line comes after the recovery and shows its status.
  EXPECT_THAT(out_, testing::MatchesRegex("\\[EVENTS\\] [0-9/]{10} - [0-9:]{8} \\| 500 \\| +[^ ]+ \\|"
                                          "       127.0.0.1 \\| GET      \"/events\\?a=1\"\n"));
}

// A TracedError keeps the stack of the place it was thrown, so the test lambda's own source line
// shows up.
TEST_F(ChainTest, TracedFailureReportsTheStackOfItsThrowSite) {
  Run({web::NewRecovery(), Throw([] { throw base::TracedError("traced"); })});

  EXPECT_EQ(reply_.Status(), 500);
  EXPECT_THAT(err_, HasSubstr("\ntraced\n"));
  // The source line is found only in frames of the throw site, not of the catch.
  EXPECT_THAT(err_, HasSubstr("throw base::TracedError(\"traced\");"));
}

TEST_F(ChainTest, UntracedFailureReportsTheStackWhereItWasCaught) {
  Run({web::NewRecovery(), Throw([] { throw 42; })});

  EXPECT_EQ(reply_.Status(), 500);
  EXPECT_THAT(err_, HasSubstr("\nexception of type int\n"));
  EXPECT_THAT(err_, testing::ContainsRegex("recovery\\.cpp:[0-9]+ \\(0x[0-9a-f]+\\)\n"));
}

// The stack is symbolised beside the loop: while the report is being made, the loop serves
// others, and the failed request waits for its report before it ends.
TEST_F(ChainTest, LoopServesOthersWhileTheReportIsMade) {
  // The task posted to the reporter executor blocks until the gate opens, so the report cannot
  // finish before the beside coroutine has run. If the loop itself waited for the report, beside
  // could never open the gate and the test would hang.
  std::promise<void> gate;
  asio::post(base::ReporterExecutor(), [opened = gate.get_future().share()] { opened.wait(); });
  bool served = false;
  // These start true so the checks fail if beside did not run while the chain was still waiting.
  bool ended_while_served = true;
  bool written_while_served = true;
  Run({Log(), web::NewRecovery(), Throw([] { throw base::TracedError("held"); })},
      [&]() -> asio::awaitable<void> {
        served = true;
        ended_while_served = chain_ended_;
        written_while_served = reply_.Written();
        gate.set_value();
        co_return;
      });

  EXPECT_TRUE(served);
  EXPECT_FALSE(ended_while_served);
  EXPECT_FALSE(written_while_served);
  EXPECT_TRUE(chain_ended_);
  EXPECT_EQ(reply_.Status(), 500);
  EXPECT_THAT(err_, HasSubstr("\nheld\n"));
  EXPECT_THAT(err_, HasSubstr("throw base::TracedError(\"held\");"));
  EXPECT_THAT(out_, HasSubstr("| 500 |"));
}

// A status handed over before the throw is kept; in debug mode the refused override to 500 is
// printed to standard output.
TEST_F(ChainTest, StatusAlreadyHandedOverStays) {
  Run({web::NewRecovery(), [](web::Context& c) -> asio::awaitable<void> {
         c.AbortWithStatus(201);
         throw std::runtime_error("late");
         // Never reached; it only makes the lambda a coroutine.
         co_return;
       }});

  EXPECT_EQ(reply_.Status(), 201);
  EXPECT_THAT(err_, HasSubstr("\nlate\n"));
  if (web::IsDebugging()) {
    EXPECT_THAT(out_, HasSubstr("Wanted to override status code 201 with 500"));
  }
}

// A broken pipe sends nothing and leaves the status at 200. Instead the failure is recorded as a
// Private error whose text names the system error.
TEST_F(ChainTest, BrokenConnectionIsRecordedAndNothingIsSent) {
  Run({Log(), web::NewRecovery(),
       Throw([] { throw boost::system::system_error(asio::error::broken_pipe, "write"); })});

  EXPECT_FALSE(escaped_);
  EXPECT_FALSE(after_ran_);
  EXPECT_FALSE(reply_.Written());
  EXPECT_EQ(reply_.Status(), 200);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].kind, web::ErrorKind::Private);
  EXPECT_THAT(errors_[0].text, HasSubstr("Broken pipe"));

  // Failure, then the head whatever the mode, and no stack.
  EXPECT_THAT(err_, HasSubstr(errors_[0].text + "\nGET /events?a=1 HTTP/1.1\r\nHost: localhost:3020\r\n"
                                                "Cookie: *\r\n\r\n\x1b[0m\n"));
  EXPECT_THAT(err_, Not(HasSubstr("failure caught")));
  // The request log appends each recorded error as a numbered "Error #" line.
  EXPECT_THAT(out_, testing::EndsWith("\"/events?a=1\"\nError #01: " + errors_[0].text + "\n"));
}

// Without a failure, recovery lets the chain go on to the sentinel and writes nothing to standard
// error.
TEST_F(ChainTest, NothingEscapingLeavesTheRequestAlone) {
  Run({Log(), web::NewRecovery(), [](web::Context& c) -> asio::awaitable<void> {
         co_await c.JSON(201, "{}");
       }});

  EXPECT_TRUE(after_ran_);
  EXPECT_EQ(reply_.Status(), 201);
  EXPECT_EQ(reply_.Body(), "{}");
  EXPECT_EQ(err_, "");
  EXPECT_THAT(out_, HasSubstr("| 201 |"));
}

struct BrokenCase {
  const char* name;
  std::exception_ptr failure;
  bool broken;
};

class IsBrokenConnectionTest : public testing::TestWithParam<BrokenCase> {};

TEST_P(IsBrokenConnectionTest, Decides) {
  EXPECT_EQ(web::IsBrokenConnection(GetParam().failure), GetParam().broken);
}

// Reset and broken-pipe codes count, whether they come from Boost or std, as the generic and
// system categories both show. Aborted and end of file do not, and matching message text alone is
// not enough.
INSTANTIATE_TEST_SUITE_P(
    Table, IsBrokenConnectionTest,
    testing::Values(
        BrokenCase{"AsioBrokenPipe",
                   std::make_exception_ptr(boost::system::system_error(asio::error::broken_pipe)), true},
        BrokenCase{"AsioReset",
                   std::make_exception_ptr(boost::system::system_error(asio::error::connection_reset, "read")),
                   true},
        BrokenCase{"StdReset",
                   std::make_exception_ptr(std::system_error(ECONNRESET, std::generic_category())), true},
        BrokenCase{"StdBrokenPipe",
                   std::make_exception_ptr(std::system_error(EPIPE, std::system_category(), "send")), true},
        BrokenCase{"AsioAborted",
                   std::make_exception_ptr(boost::system::system_error(asio::error::connection_aborted)), false},
        BrokenCase{"AsioEof", std::make_exception_ptr(boost::system::system_error(asio::error::eof)), false},
        // The words alone do not make a system error.
        BrokenCase{"PlainError", std::make_exception_ptr(std::runtime_error("broken pipe")), false},
        BrokenCase{"NonStandard", std::make_exception_ptr(7), false}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// std exceptions give what(), thrown C strings and std::string give their text, and anything else
// is named by its type.
TEST(FailureTextTest, NamesWhatWasThrown) {
  EXPECT_EQ(web::FailureText(std::make_exception_ptr(std::logic_error("bad state"))), "bad state");
  EXPECT_EQ(web::FailureText(std::make_exception_ptr("text")), "text");
  EXPECT_EQ(web::FailureText(std::make_exception_ptr(std::string("string"))), "string");
  EXPECT_EQ(web::FailureText(std::make_exception_ptr(std::errc::io_error)), "exception of type std::errc");
}

}  // namespace
