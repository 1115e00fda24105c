#include "base/output.h"

#include <cerrno>
#include <ctime>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace base {
namespace {

std::shared_mutex& LockFor(Stream stream) {
  static std::shared_mutex out, err;
  return stream == Stream::Out ? out : err;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // console output failures are ignored
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Stamp(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

void Write(Stream stream, std::string_view text) {
  int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  // One write call of at most PIPE_BUF bytes is never interleaved with another by the
  // kernel, whether the stream is a file, a pipe or a terminal; such writes share the lock
  // and so never wait for each other. A longer text may take several calls and holds the
  // lock alone for all of them.
  if (text.size() <= PIPE_BUF) {
    std::shared_lock lock(LockFor(stream));
    WriteAll(fd, text);
  } else {
    std::unique_lock lock(LockFor(stream));
    WriteAll(fd, text);
  }
}

std::string LocalStamp(std::chrono::system_clock::time_point when) {
  return Stamp(when, "%Y/%m/%d %H:%M:%S");
}

std::string LocalStampDashed(std::chrono::system_clock::time_point when) {
  return Stamp(when, "%Y/%m/%d - %H:%M:%S");
}

void LogLine(Stream stream, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + 20 + text.size() + 1);
  line.append(prefix);
  line.append(LocalStamp(std::chrono::system_clock::now()));
  line.push_back(' ');
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  Write(stream, line);
}

}  // namespace base
