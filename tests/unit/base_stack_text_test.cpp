#include "base/stack_text.h"

#include <fstream>
#include <string>
#include <thread>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

// The text as the stack library's own frames give it: the form the reports have always had.
std::string LibraryText(const boost::stacktrace::stacktrace& trace) {
  std::string out;
  for (const auto& frame : trace) {
    const std::string file = frame.source_file();
    const std::size_t line = frame.source_line();
    out += fmt::format("{}:{} (0x{:x})\n", file.empty() ? "?" : file, line,
                       reinterpret_cast<std::uintptr_t>(frame.address()));
    if (file.empty()) continue;
    std::ifstream in(file);
    std::string text;
    for (std::size_t i = 0; in && i < line; ++i) std::getline(in, text);
    if (!in || line == 0) continue;
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    out += fmt::format("\t{}: {}\n", frame.name(), first == std::string::npos ? "" : text.substr(first, last - first + 1));
  }
  return out;
}

// Frames of every kind: inlined calls, a lambda, a template, the standard library and the C
// library, on a thread of its own.
template <int Depth>
[[gnu::noinline]] boost::stacktrace::stacktrace Capture() {
  if constexpr (Depth == 0) {
    return boost::stacktrace::stacktrace();
  } else {
    auto deeper = [] { return Capture<Depth - 1>(); };
    return deeper();
  }
}

TEST(StackText, SameTextAsTheStackLibrarysFrames) {
  boost::stacktrace::stacktrace trace;
  std::thread([&trace] { trace = Capture<3>(); }).join();
  ASSERT_GT(trace.size(), 5u);

  const std::string text = base::StackText(trace);
  EXPECT_EQ(text, LibraryText(trace));
  // The test's own frames come with their names and source lines; the C library's frames
  // come last.
  EXPECT_THAT(text, testing::StartsWith(std::string(__FILE__) + ":"));
  EXPECT_THAT(text, HasSubstr(" (anonymous namespace)::Capture<0>(): "));
  EXPECT_THAT(text, HasSubstr(" (anonymous namespace)::Capture<3>(): "));
}

}  // namespace
