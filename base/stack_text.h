#pragma once
#include <string>

#include <boost/stacktrace.hpp>

namespace base {

// One frame per line, from the failing function outwards: "file:line (0xPC)". When the
// source file can be read, a second line follows: a tab, the function's name, ": " and the
// source line with blanks trimmed.
std::string StackText(const boost::stacktrace::stacktrace& trace);

}  // namespace base
