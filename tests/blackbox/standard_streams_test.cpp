// The service started with some of its standard descriptors closed: each one is /dev/null
// while it serves, never a socket, an epoll or an event descriptor that happened to take the
// free number and would then receive the console output.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/events_cluster.h"
#include "support/http_client.h"
#include "support/service.h"

namespace testsupport {
namespace {

std::string DescriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  std::vector<char> target(4096);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  return n < 0 ? "(closed)" : std::string(target.data(), static_cast<std::size_t>(n));
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStandardDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardDescriptors, AreDevNullWhileTheServiceServes) {
  std::string closing;
  for (int fd : GetParam().closed) closing += " " + std::to_string(fd) + ">&-";
  ServiceOptions options;
  options.env.Set("PGPORT", std::to_string(EventsCluster().port()));
  // The shell closes them and execs the service in its place, under the same process id.
  options.binary = "/bin/sh";
  options.args = {"-c", "exec \"$0\"" + closing, SERVICE_BINARY};
  Service service(options);
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening);

  // Debug mode: the start-up notices, a database connection, requests with log lines.
  EXPECT_EQ(Get("/events").status, 200);
  EXPECT_EQ(Post("/events", R"({"title":"streams"})").status, 201);
  const Response missing = Get("/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");

  for (int fd : GetParam().closed) {
    EXPECT_EQ(DescriptorTarget(service.Pid(), fd), "/dev/null") << "descriptor " << fd;
  }
  EXPECT_TRUE(service.Running());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStandardDescriptors,
                         ::testing::Values(ClosedCase{"Stdout", {1}}, ClosedCase{"StdoutAndStderr", {1, 2}},
                                           ClosedCase{"AllThree", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
