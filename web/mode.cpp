/*
 * Reads the mode once from the environment while statics are initialised, stops the process on an
 * unknown value, and gates debug output on that mode.
 */
#include "web/mode.h"

#include <cstdlib>
#include <string>

#include "base/fatal.h"
#include "base/output.h"

namespace web {
namespace {

Mode ReadModeOrDie() {
  const char* value = std::getenv(std::string(kModeVariable).c_str());
  Mode mode = Mode::Debug;
  // ParseMode fails only for a value that is not null and not empty, so value is never null here.
  if (!ParseMode(value, mode)) {
    base::Fatal(std::string(kModeVariable) + " value unknown: " + value +
                " (available modes: debug release test)");
  }
  return mode;
}

// Fixed during static initialisation, before main is entered.
const Mode g_mode = ReadModeOrDie();

}  // namespace

bool ParseMode(const char* value, Mode& mode) {
  std::string_view v = value == nullptr ? std::string_view() : std::string_view(value);
  // An unset or empty variable selects debug.
  if (v.empty() || v == "debug") {
    mode = Mode::Debug;
  } else if (v == "release") {
    mode = Mode::Release;
  } else if (v == "test") {
    mode = Mode::Test;
  } else {
    return false;
  }
  return true;
}

Mode CurrentMode() { return g_mode; }

bool IsDebugging() { return g_mode == Mode::Debug; }

void DebugPrint(std::string_view text) {
  if (!IsDebugging()) return;
  std::string line;
  line.reserve(kDebugPrefix.size() + text.size() + 1);
  line.append(kDebugPrefix);
  line.append(text);
  // The line is never empty here because it always holds the prefix, so back() is always valid.
  if (line.back() != '\n') line.push_back('\n');
  base::Write(base::Stream::Out, line);
}

}  // namespace web
