#pragma once
// An exception that remembers where it was thrown. A C++ exception carries no call stack of
// its own, so the stack is captured in the constructor, at the throw site, for the reports
// that show where a failure came from.
#include <stdexcept>
#include <string>

#include <boost/stacktrace.hpp>

namespace base {

class TracedError : public std::runtime_error {
 public:
  // Never inlined: the capture skips one frame, which must be this constructor's own and
  // not that of the function that throws.
  [[gnu::noinline]] explicit TracedError(const std::string& what)
      : std::runtime_error(what), trace_(1, static_cast<std::size_t>(-1)) {}

  const boost::stacktrace::stacktrace& trace() const noexcept { return trace_; }

 private:
  boost::stacktrace::stacktrace trace_;
};

}  // namespace base
