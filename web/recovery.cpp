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
std::string StackOf(std::exception_ptr failure, const std::optional<boost::stacktrace::stacktrace>& at_catch) {
  try {
    std::rethrow_exception(failure);
  } catch (const base::TracedError& e) {
    return base::StackText(e.trace());
  } catch (...) {
  }
  return at_catch ? base::StackText(*at_catch) : std::string();
}

void Recover(Context& c, std::exception_ptr failure,
             const std::optional<boost::stacktrace::stacktrace>& at_catch) {
  std::string text = FailureText(failure);
  if (IsBrokenConnection(failure)) {
    // Nobody is left to read a reply.
    WriteRecoveryReport(BrokenConnectionReport(text, RequestHead(c.Req())));
    c.Error(ErrorKind::Private, std::move(text));
    c.Abort();
    return;
  }
  std::optional<std::string> head;
  if (IsDebugging()) head = RequestHead(c.Req());
  WriteRecoveryReport(FailureReport(std::chrono::system_clock::now(), text, head, StackOf(failure, at_catch)));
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
  // Handled out here: a catch block cannot hold a co_await, and reporting needs none anyway.
  if (failure) Recover(c, failure, at_catch);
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
