#include "base/stack_text.h"

#include <backtrace.h>
#include <dlfcn.h>

#include <fmt/format.h>

#include <boost/core/demangle.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace base {
namespace {

// What a frame's address resolves to.
struct FrameInfo {
  std::string file;
  std::size_t line = 0;
  std::string function;  // as the debug information names it
  bool searched = false;  // the search ran to its end: only then is the symbol table asked
};

void IgnoreError(void*, const char*, int) {}

// The stack library's own symbolisation keeps one state per thread, so every thread that
// reports pays for reading the whole debug information again. This one state serves every
// thread (libbacktrace's threaded mode) and is read once per process.
// It is built at the first stack symbolised, not at start: most processes never report a
// failure, and building it costs about half a second of CPU and 50 MB of memory (more under
// the sanitizers). A warm-up at start would charge every process that, and could not finish
// before a burst of failures right after start anyway.
backtrace_state* State() {
  static backtrace_state* const state = backtrace_create_state(nullptr, /*threaded=*/1, IgnoreError, nullptr);
  return state;
}

// Called for the inlined calls at the address first and for the function that holds them
// last: the last file and function given and the last line are the frame's, as the stack
// library's frames report them.
int OnLocation(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& info = *static_cast<FrameInfo*>(data);
  if (file != nullptr) info.file = file;
  if (function != nullptr) info.function = function;
  info.line = static_cast<std::size_t>(line);
  return 0;
}

void OnSymbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  if (name != nullptr) static_cast<FrameInfo*>(data)->function = name;
}

FrameInfo Locate(const void* address) {
  FrameInfo info;
  if (address == nullptr || State() == nullptr) return info;
  info.searched = backtrace_pcinfo(State(), reinterpret_cast<std::uintptr_t>(address), OnLocation, IgnoreError,
                                   &info) == 0;
  return info;
}

// As the stack library names a frame: the dynamic linker's name for the address, else the
// symbol table's (the mangled name, so templates show their arguments and return type),
// else the debug information's; demangled.
std::string FunctionName(const void* address, FrameInfo info) {
  Dl_info dl;
  if (::dladdr(address, &dl) != 0 && dl.dli_sname != nullptr) return boost::core::demangle(dl.dli_sname);
  if (info.searched) {
    backtrace_syminfo(State(), reinterpret_cast<std::uintptr_t>(address), OnSymbol, IgnoreError, &info);
  }
  return info.function.empty() ? std::string() : boost::core::demangle(info.function.c_str());
}

// Source files are read at most once; failures are rare, so a plain cache under a lock is
// enough.
std::optional<std::string> SourceLine(const std::string& file, std::size_t line) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::vector<std::string>>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(file);
  if (it == cache.end()) {
    std::optional<std::vector<std::string>> lines;
    if (std::ifstream in(file); in) {
      lines.emplace();
      for (std::string text; std::getline(in, text);) lines->push_back(std::move(text));
    }
    it = cache.emplace(file, std::move(lines)).first;
  }
  if (!it->second || line == 0 || line > it->second->size()) return std::nullopt;
  const std::string& text = (*it->second)[line - 1];
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string StackText(const boost::stacktrace::stacktrace& trace) {
  std::string out;
  for (const auto& frame : trace) {
    const void* address = frame.address();
    FrameInfo info = Locate(address);
    auto pc = reinterpret_cast<std::uintptr_t>(address);
    fmt::format_to(std::back_inserter(out), "{}:{} (0x{:x})\n", info.file.empty() ? "?" : info.file,
                   info.line, pc);
    if (!info.file.empty()) {
      if (auto source = SourceLine(info.file, info.line)) {
        fmt::format_to(std::back_inserter(out), "\t{}: {}\n", FunctionName(address, info), *source);
      }
    }
  }
  return out;
}

}  // namespace base
