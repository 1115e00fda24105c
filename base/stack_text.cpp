#include "base/stack_text.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace base {
namespace {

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
    std::string file = frame.source_file();
    std::size_t line = frame.source_line();
    auto pc = reinterpret_cast<std::uintptr_t>(frame.address());
    fmt::format_to(std::back_inserter(out), "{}:{} (0x{:x})\n", file.empty() ? "?" : file,
                   line, pc);
    if (!file.empty()) {
      if (auto source = SourceLine(file, line)) {
        fmt::format_to(std::back_inserter(out), "\t{}: {}\n", frame.name(), *source);
      }
    }
  }
  return out;
}

}  // namespace base
