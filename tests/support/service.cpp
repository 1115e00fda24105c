/*
 * Runs the service binary as a forked child with a prepared argv and envp, sending its standard
 * output and error to per-service files in one temporary folder; standard output can instead go
 * through a pseudo-terminal, whose master side a reader thread copies into the file. Every wait
 * polls in the same order: a non-blocking Reap first, then the port or the output file, then a
 * sleep of kPollInterval until a deadline. Reap records status_ and joins the terminal reader, so
 * output read after it is complete. The destructor kills a child that is still running, fails the
 * test on a sanitizer report, prints output tails on failure and removes the files.
 */
#include "support/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
// The deadline is checked before each sleep, so a wait can run past its timeout by about one
// interval plus one probe.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// One folder per test process for the output files of all its services.
struct OutputFolder {
  // mkdtemp fills in the XXXXXX in place, which is why the path lives in a writable std::string. A
  // throw while the function-local static is being initialised leaves it uninitialised, so the
  // next call tries again.
  OutputFolder() : path("/tmp/bb-service-XXXXXX") {
    if (::mkdtemp(path.data()) == nullptr) {
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
  }
  // Only succeeds once every service has removed its files; a leftover is worth keeping.
  ~OutputFolder() { ::rmdir(path.c_str()); }
  std::string path;
};

// The folder is created on the first call and shared by every service in the process. The counter
// is atomic, so services started from different threads still get distinct prefixes such as
// ".../service-1" and ".../service-2".
std::string NextOutputPrefix() {
  static OutputFolder folder;
  static std::atomic<int> counter{0};
  return folder.path + "/service-" + std::to_string(++counter);
}

// A file that cannot be opened gives an empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// errno is read here, so this must be called straight after the failing call. Throwing as well as
// failing keeps a half-started Service from ever being returned.
[[noreturn]] void StartFailed(const std::string& what) {
  std::string message = "cannot start the service: " + what + ": " + std::strerror(errno);
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}

// The connect is non-blocking. Loopback often answers at once; otherwise it reports EINPROGRESS,
// and poll waits up to 100 ms for writability. SO_ERROR then tells success from failure, for
// example ECONNREFUSED when nothing listens. The socket is closed without sending a byte.
bool PortAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return ok;
}

// For example, a 20000-byte text with a limit of 8000 gives "[... 12000 bytes before]\n" followed
// by its last 8000 bytes.
std::string Tail(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return "[... " + std::to_string(text.size() - limit) + " bytes before]\n" +
         text.substr(text.size() - limit);
}

// The sanitizers' own report formats; a recovery report that merely quotes such words
// (a failure's message) does not match.
bool HasSanitizerReport(const std::string& text) {
  // Compiled once. A match must start the text or follow a line feed. It matches the
  // "==pid==ERROR:" header of Address or Leak Sanitizer, the UndefinedBehaviorSanitizer summary,
  // or a "file:line:column: runtime error: " line.
  static const std::regex report(
      R"((^|\n)(==\d+==ERROR: (Address|Leak)Sanitizer|SUMMARY: UndefinedBehaviorSanitizer|\S+:\d+:\d+: runtime error: ))");
  return std::regex_search(text, report);
}

}  // namespace

// Entries without '=' are skipped. Because Set overwrites an existing name, a name that appears
// twice keeps its first position and its last value.
Environment Environment::Clean() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = text.substr(0, eq);
    if (name == "EVENTS_MODE" || name == "TERM" || name.starts_with("PG")) continue;
    env.Set(name, text.substr(eq + 1));
  }
  return env;
}

Environment Environment::Empty() { return Environment(); }

// The linear search keeps each name once and in order of first insertion. For example,
// Set("A","1"), Set("B","2"), Set("A","3") gives A=3, B=2.
Environment& Environment::Set(std::string_view name, std::string_view value) {
  for (auto& [n, v] : vars_) {
    if (n == name) {
      v = value;
      return *this;
    }
  }
  vars_.emplace_back(name, value);
  return *this;
}

// Removes every entry with this name; an absent name changes nothing.
Environment& Environment::Unset(std::string_view name) {
  std::erase_if(vars_, [&](const auto& var) { return var.first == name; });
  return *this;
}

std::optional<std::string> Environment::Get(std::string_view name) const {
  for (const auto& [n, v] : vars_) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Environment::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(vars_.size());
  for (const auto& [n, v] : vars_) entries.push_back(n + "=" + v);
  return entries;
}

std::string ExitStatus::ToString() const {
  if (exited) return "exit status " + std::to_string(code);
  return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

void PrintTo(const ExitStatus& status, std::ostream* os) { *os << status.ToString(); }

void PrintTo(Service::Readiness readiness, std::ostream* os) {
  switch (readiness) {
    case Service::Readiness::Listening: *os << "Listening"; break;
    case Service::Readiness::Exited: *os << "Exited"; break;
    case Service::Readiness::TimedOut: *os << "TimedOut"; break;
  }
}

// Each search resumes after the previous match, so overlaps are not counted: "aaa" with "aa" gives
// 1. An empty needle gives 0 instead of matching everywhere.
int CountOf(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  int count = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

Service::Service(ServiceOptions options) {
  const std::string prefix = NextOutputPrefix();
  stdout_path_ = prefix + ".stdout";
  stderr_path_ = prefix + ".stderr";

  // Everything the child needs is prepared here: after fork() it may only make
  // async-signal-safe calls, since other threads may hold locks.
  std::vector<std::string> args{options.binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv and envp point into args and entries. These stay alive through the fork, and the child's
  // copy of memory keeps them valid up to execve. execve does not search PATH, so argv[0] must be
  // a path to the binary.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = options.env.Entries();
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // O_CLOEXEC on every descriptor, while dup2 gives the copies no close-on-exec flag, so across
  // exec the child keeps only the three standard streams.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  int out_fd = ::open(stdout_path_.c_str(), flags, 0644);
  int err_fd = ::open(stderr_path_.c_str(), flags, 0644);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out_fd < 0 || err_fd < 0 || null_fd < 0) StartFailed("opening the output files");

  int slave_fd = -1;
  if (options.stdout_terminal) {
    terminal_master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (terminal_master_ < 0 || ::grantpt(terminal_master_) < 0 ||
        ::unlockpt(terminal_master_) < 0 || ::ptsname_r(terminal_master_, name, sizeof name) != 0) {
      StartFailed("opening a pseudo-terminal");
    }
    slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd < 0) StartFailed("opening the pseudo-terminal's slave side");
    // cfmakeraw turns off output processing, so a "\n" reaches the master unchanged rather than as
    // "\r\n".
    termios mode{};
    if (::tcgetattr(slave_fd, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(slave_fd, TCSANOW, &mode);
    }
  }

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) StartFailed("fork");
  if (pid_ == 0) {
    ::setsid();
    // The service must not outlive a test process that crashed or was killed by a time-out.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent death that happens after it. If the parent died before
    // that, the child has already been reparented, getppid differs, and the child gives up.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(slave_fd >= 0 ? slave_fd : out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    // The test process ignores SIGPIPE, and an ignored signal stays ignored across exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Resets every signal to its default. The calls that fail, for signals whose action cannot be
    // changed, are ignored.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // The blocked-signal mask survives fork and exec, so it is cleared as well.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    // sizeof counts the terminating NUL, hence the - 1. Only async-signal-safe write and _exit are
    // used here.
    const char message[] = "testsupport: execve of the service failed\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
  }

  ::close(err_fd);
  ::close(null_fd);
  if (slave_fd >= 0) {
    // Once the child has the only slave descriptors, its exit shows as EIO on the master.
    ::close(slave_fd);
    int master = terminal_master_;
    // The thread now owns out_fd and closes it at the end. The master stays open until
    // JoinTerminalReader has joined the thread, so the thread never reads a closed descriptor.
    terminal_reader_ = std::thread([master, out_fd] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Repeats until short writes have written everything; a failed write drops the rest of
        // that chunk.
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(out_fd, buf + done, static_cast<size_t>(n - done));
          if (w <= 0) break;
          done += w;
        }
      }
      ::close(out_fd);
    });
  } else {
    ::close(out_fd);
  }
}

Service::~Service() {
  // Kill reaps, and so joins the reader, before the output is read. The later join covers a
  // service reaped earlier, or one without a terminal.
  if (pid_ > 0 && !status_) Kill();
  JoinTerminalReader();
  const std::string err = Stderr();
  if (HasSanitizerReport(err)) {
    ADD_FAILURE() << "the service reported a sanitizer error:\n" << Tail(err, 16000);
  }
  // This also counts the sanitizer failure added just above.
  if (::testing::Test::HasFailure()) {
    // On standard output, where the test's own failure messages are, and in their order.
    std::fflush(stdout);
    std::fprintf(stdout, "---- service standard output (%s) ----\n%s\n---- service standard error ----\n%s\n----\n",
                 status_ ? status_->ToString().c_str() : "running",
                 Tail(Stdout(), 8000).c_str(), Tail(err, 8000).c_str());
  }
  ::unlink(stdout_path_.c_str());
  ::unlink(stderr_path_.c_str());
}

// Safe to call twice: the second call finds the thread not joinable and the master set to -1.
void Service::JoinTerminalReader() {
  if (terminal_reader_.joinable()) terminal_reader_.join();
  if (terminal_master_ >= 0) {
    ::close(terminal_master_);
    terminal_master_ = -1;
  }
}

// Without blocking, waitpid returns 0 while the child runs, so the result is false. Once the child
// is reaped, status_ is fixed and every later call returns true at once. A status that is neither
// an exit nor a signal is recorded as signal 0.
bool Service::Reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  status_ = WIFEXITED(raw) ? ExitStatus::Code(WEXITSTATUS(raw))
                           : ExitStatus::Signal(WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  // Everything the service wrote to the terminal reaches the file before anyone reads it.
  JoinTerminalReader();
  return true;
}

Service::Readiness Service::WaitListening(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Reaping first makes a service that crashed on start report Exited rather than wait for the
    // deadline.
    if (Reap(false)) return Readiness::Exited;
    if (PortAccepts(kServicePort)) return Readiness::Listening;
    if (Clock::now() >= deadline) return Readiness::TimedOut;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string Service::Output(Stream stream) const { return ReadFile(OutputPath(stream)); }

const std::string& Service::OutputPath(Stream stream) const {
  return stream == Stream::Stdout ? stdout_path_ : stderr_path_;
}

// For example, "a\nb\n" gives {"a","b"}; "a\n\nb" gives {"a","","b"}; "" gives {}.
std::vector<std::string> Service::Lines(Stream stream) const {
  std::vector<std::string> lines;
  std::string text = Output(stream);
  std::size_t start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool Service::WaitForText(Stream stream, std::string_view text, int count,
                          std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The status is checked before the output, so that a process that has ended is judged
    // on everything it wrote.
    const bool ended = Reap(false);
    if (CountOf(Output(stream), text) >= count) return true;
    // When the process has ended, the text can no longer appear, so the wait stops early with
    // false.
    if (ended || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<ExitStatus> Service::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

// Reaps as a side effect, so a process found to have ended has its status recorded.
bool Service::Running() { return !Reap(false); }

void Service::Signal(int signal) {
  // Only before reaping: once reaped, the pid may already belong to another process.
  if (!status_) ::kill(pid_, signal);
}

// Kill on a process that has already ended sends nothing and returns the stored status. Otherwise
// the blocking reap waits for the SIGKILL to take effect, which usually gives Signal(SIGKILL).
ExitStatus Service::Kill() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  return *status_;
}

}  // namespace testsupport
