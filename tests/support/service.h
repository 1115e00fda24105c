#pragma once
// The real service binary as a child process: a chosen environment, its two output streams
// captured to files (standard output optionally on a pseudo-terminal), and waits for what
// it does, each with a safety limit so that a test never hangs on it.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/waiting.h"

namespace testsupport {

inline constexpr int kServicePort = 3020;

// The environment handed to the service, in order; a name is present at most once.
class Environment {
 public:
  // The test process's environment without EVENTS_MODE, TERM and every variable whose name
  // starts with "PG", so that the machine running the tests cannot change what the service
  // sees. Everything else (PATH, the sanitizers' options) is kept.
  static Environment Clean();
  // Nothing at all.
  static Environment Empty();

  // Present with this value (an empty value still counts as present).
  Environment& Set(std::string_view name, std::string_view value);
  Environment& Unset(std::string_view name);
  std::optional<std::string> Get(std::string_view name) const;

  // "NAME=value" entries, as execve wants them.
  std::vector<std::string> Entries() const;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

struct ServiceOptions {
  Environment env = Environment::Clean();
  // Standard output on the slave side of a raw pseudo-terminal (no line-ending translation,
  // so the bytes are exactly what the service wrote), for the colour decision. Standard
  // error always goes to a plain file.
  bool stdout_terminal = false;
  std::string binary = SERVICE_BINARY;
  std::vector<std::string> args;
};

struct ExitStatus {
  bool exited = false;  // ended through exit(): `code` holds the status
  int code = -1;
  int signal = 0;  // ended by this signal
  static ExitStatus Code(int code) { return {true, code, 0}; }
  static ExitStatus Signal(int signal) { return {false, -1, signal}; }
  bool operator==(const ExitStatus&) const = default;
  std::string ToString() const;
};
void PrintTo(const ExitStatus& status, std::ostream* os);

enum class Stream { Stdout, Stderr };

class Service {
 public:
  // Starts the process at once; fails the current test (and throws) if it cannot be started.
  explicit Service(ServiceOptions options = {});
  // Kills the process if it still runs and removes its output files. On a failed test, the
  // tails of its outputs are printed first. A sanitizer report on its standard error fails
  // the test.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  enum class Readiness { Listening, Exited, TimedOut };
  friend void PrintTo(Readiness readiness, std::ostream* os);
  // Until 127.0.0.1:3020 accepts a connection, the process ends, or the time runs out. The
  // probe connection sends nothing, so it produces no request and no log line. Another
  // process already listening on the port also counts as Listening.
  Readiness WaitListening(std::chrono::milliseconds timeout = kEventBound);

  // Everything written so far.
  std::string Output(Stream stream) const;
  std::string Stdout() const { return Output(Stream::Stdout); }
  std::string Stderr() const { return Output(Stream::Stderr); }
  // Split at line feeds; the last, unterminated part is kept when not empty.
  std::vector<std::string> Lines(Stream stream) const;

  // Until `text` has appeared `count` times in the stream. False on time-out, or when the
  // process has ended and its output no longer holds it.
  bool WaitForText(Stream stream, std::string_view text, int count = 1,
                   std::chrono::milliseconds timeout = kEventBound);

  // The exit status, or nothing if the process still runs after `timeout`.
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds timeout = kEventBound);
  bool Running();
  // Sends a signal (a console interrupt is SIGINT).
  void Signal(int signal);
  // SIGKILL and reap.
  ExitStatus Kill();

  pid_t Pid() const { return pid_; }
  const std::string& OutputPath(Stream stream) const;

 private:
  bool Reap(bool block);
  void JoinTerminalReader();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::string stdout_path_;
  std::string stderr_path_;
  int terminal_master_ = -1;
  std::thread terminal_reader_;
};

// Counts the non-overlapping occurrences of `needle` in `haystack`.
int CountOf(std::string_view haystack, std::string_view needle);

}  // namespace testsupport
