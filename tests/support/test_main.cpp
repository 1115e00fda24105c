// main() of every black-box executable: the sandbox first, while the process still has a
// single thread, then the tests in a child process, so that whatever a crashed test leaves
// running in the sandbox can be ended afterwards.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no sandbox, and must work without root (IDEs, ctest -N).
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  if (std::string error = testsupport::EnterSandbox(); !error.empty()) {
    std::fprintf(stderr, "black-box sandbox: %s\n", error.c_str());
    return 1;
  }

  const pid_t tests = ::fork();
  if (tests < 0) {
    std::fprintf(stderr, "black-box sandbox: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (tests == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A write to a connection that the service has already closed must fail the test, not
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
  }

  // A terminal's Ctrl+C reaches the tests too; this process stays to clean up after them.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  static pid_t forward_to = tests;
  std::signal(SIGTERM, [](int sig) { ::kill(forward_to, sig); });

  int status = 0;
  while (::waitpid(tests, &status, 0) < 0 && errno == EINTR) {
  }
  testsupport::EndLeftoverProcesses();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::fprintf(stderr, "black-box tests ended by signal %d (%s)\n", sig, ::strsignal(sig));
  return 128 + sig;
}
