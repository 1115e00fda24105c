#include "base/os.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace base::os {

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace base::os
