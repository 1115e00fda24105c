#pragma once
#include <string>

#include <boost/stacktrace.hpp>

namespace base {

// One frame per line, from the failing function outwards: "file:line (0xPC)". When the
// source file can be read, a second line follows: a tab, the function's name, ": " and the
// source line with blanks trimmed.
//
// Every thread shares one symbolisation state, built from the binary's debug information
// at the first call (hundreds of milliseconds) and kept for the life of the process. Slow
// the first time: from an event loop, go through the reporter (base/reporter.h).
std::string StackText(const boost::stacktrace::stacktrace& trace);

}  // namespace base
