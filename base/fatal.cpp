/*
 * Writes a fatal message and the call stack to standard error, then ends the process at once.
 */
#include "base/fatal.h"

#include <cstdlib>
#include <string>

#include "base/output.h"
#include "base/stack_text.h"

namespace base {

void Fatal(std::string_view message) {
  std::string text = "fatal: ";
  text.append(message);
  text.append("\n\n");
  text.append(StackText(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1))));
  Write(Stream::Err, text);
  // std::_Exit runs no atexit handlers or static destructors, so nothing else runs after the
  // report.
  std::_Exit(2);
}

}  // namespace base
