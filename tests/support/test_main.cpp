// main() of every black-box executable: the sandbox first, while the process still has a
// single thread, then the tests.
#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no sandbox, and must work without root (IDEs, ctest -N).
  if (!testing::GTEST_FLAG(list_tests)) {
    if (std::string error = testsupport::EnterSandbox(); !error.empty()) {
      std::fprintf(stderr, "black-box sandbox: %s\n", error.c_str());
      return 1;
    }
  }
  // A write to a connection that the service has already closed must fail the test, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
