#include "web/recovery.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include <cxxabi.h>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <boost/system/system_error.hpp>

#include "base/reporter.h"
#include "base/stack_text.h"
#include "base/traced_error.h"
#include "web/mode.h"
#include "web/request_dump.h"

namespace web {
namespace {

bool NamesBrokenConnection(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
  return lower.find("broken pipe") != std::string::npos ||
         lower.find("connection reset by peer") != std::string::npos;
}

// A traced failure carries the stack of its throw site; any other has only the stack where
// it was caught.
boost::stacktrace::stacktrace TraceOf(std::exception_ptr failure,
                                      std::optional<boost::stacktrace::stacktrace>& at_catch) {
  try {
    std::rethrow_exception(failure);
  } catch (const base::TracedError& e) {
    return e.trace();
  } catch (...) {
  }
  return at_catch ? std::move(*at_catch) : boost::stacktrace::stacktrace(0, 0);
}

asio::awaitable<void> Recover(Context& c, std::exception_ptr failure,
                              std::optional<boost::stacktrace::stacktrace> at_catch) {
  std::string text = FailureText(failure);
  if (IsBrokenConnection(failure)) {
    // Nobody is left to read a reply.
    WriteRecoveryReport(BrokenConnectionReport(text, RequestHead(c.Req())));
    c.Error(ErrorKind::Private, std::move(text));
    c.Abort();
    co_return;
  }
  std::optional<std::string> head;
  if (IsDebugging()) head = RequestHead(c.Req());
  // Symbolising the stack is slow, the first time by far: the reporter does it, and this
  // request waits for its report, so that report, reply and log line keep their order.
  auto write_report = [text = std::move(text), head = std::move(head), trace = TraceOf(failure, at_catch)] {
    std::string stack = base::StackText(trace);
    WriteRecoveryReport(FailureReport(std::chrono::system_clock::now(), text, head, stack));
  };
  co_await base::OnReporter(std::move(write_report));
  // No content type and no body: the server answers with "Content-Length: 0".
  c.AbortWithStatus(500);
}

asio::awaitable<void> RunRecovered(Context& c) {
  std::exception_ptr failure;
  std::optional<boost::stacktrace::stacktrace> at_catch;
  try {
    co_await c.Next();
  } catch (const base::TracedError&) {
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
    at_catch.emplace();
  }
  // Handled out here: a catch block cannot hold a co_await.
  if (failure) co_await Recover(c, failure, std::move(at_catch));
}

}  // namespace

Handler NewRecovery() { return RunRecovered; }

bool IsBrokenConnection(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return NamesBrokenConnection(e.what());
  } catch (const std::system_error& e) {
    return NamesBrokenConnection(e.what());
  } catch (...) {
  }
  return false;
}

std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "exception of type " + (type ? boost::core::demangle(type->name()) : std::string("unknown"));
  }
}

}  // namespace web
