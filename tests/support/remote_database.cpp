#include "support/remote_database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/waiting.h"

namespace testsupport {
namespace {

constexpr const char* kServiceEnd = "vsvc";
constexpr const char* kDatabaseEnd = "vdb";
constexpr const char* kServiceAddress = "10.213.0.1";
constexpr const char* kServiceMac = "02:00:0a:d5:00:01";
constexpr const char* kDatabaseMac = "02:00:0a:d5:00:02";
constexpr const char* kPrefix = "/30";

std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

int OpenOwnNamespace() {
  const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("opening this thread's network namespace");
  return fd;
}

// Moves the calling thread into another network namespace for one scope. Sockets made in
// it stay there; processes started from it start there.
class InNamespace {
 public:
  explicit InNamespace(int target) : home_(OpenOwnNamespace()) {
    if (::setns(target, CLONE_NEWNET) != 0) {
      ::close(home_);
      throw Failure("entering the database's network namespace");
    }
  }
  ~InNamespace() {
    if (::setns(home_, CLONE_NEWNET) != 0) {
      std::perror("remote database: returning to the test's network namespace");
      std::abort();  // the rest of the test would run on the wrong side of the link
    }
    ::close(home_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int home_;
};

const std::string& IpProgram() {
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (::access(p, X_OK) == 0) return std::string(p);
    }
    throw std::runtime_error("no ip program (iproute2) found");
  }();
  return path;
}

// Runs ip in the network namespace `ns` (-1: the caller's) and returns what it printed;
// throws when it fails. `third` is handed to it as descriptor 3, for a namespace path.
std::string Ip(int ns, std::vector<std::string> args, int third = -1) {
  std::string command = "ip";
  for (const std::string& a : args) command += " " + a;
  args.insert(args.begin(), IpProgram());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw Failure("pipe for " + command);
  const pid_t pid = ::fork();
  if (pid < 0) throw Failure("fork for " + command);
  if (pid == 0) {
    // Only system calls from here on: the test process has threads.
    if (ns >= 0 && ::setns(ns, CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    if (third == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (third >= 0 && ::dup2(third, 3) < 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command + " failed (status " + std::to_string(status) + "): " + output);
  }
  return output;
}

// The operational state that `ip link` shows for an interface: UP, DOWN, LOWERLAYERDOWN...
std::string LinkState(int ns, const char* name) {
  const std::string line = Ip(ns, {"-o", "link", "show", "dev", name});
  const std::size_t at = line.find(" state ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 7;
  return line.substr(start, line.find(' ', start) - start);
}

std::string ReadHostsFile() {
  std::ifstream in("/etc/hosts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sandbox's hosts file is this process's own (a private mount), and the kernel mounts
// nothing over a file that is already unlinked, as that one is: it is rewritten in place.
void WriteHostsFile(const std::string& text) {
  std::ofstream out("/etc/hosts", std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot rewrite /etc/hosts");
}

}  // namespace

RemoteDatabase::RemoteDatabase() {
  try {
    {
      const int home = OpenOwnNamespace();
      const bool made = ::unshare(CLONE_NEWNET) == 0;
      const int error = errno;
      if (made) db_namespace_ = OpenOwnNamespace();
      const bool back = ::setns(home, CLONE_NEWNET) == 0;
      ::close(home);
      if (!back) {
        std::perror("remote database: returning to the test's network namespace");
        std::abort();
      }
      errno = error;
      if (!made) throw Failure("unshare(CLONE_NEWNET)");
    }
    Ip(db_namespace_, {"link", "set", "lo", "up"});
    Ip(-1, {"link", "add", kServiceEnd, "address", kServiceMac, "type", "veth", "peer", "name", kDatabaseEnd,
            "address", kDatabaseMac, "netns", "/proc/self/fd/3"},
       db_namespace_);
    Ip(-1, {"address", "add", std::string(kServiceAddress) + kPrefix, "dev", kServiceEnd});
    Ip(db_namespace_, {"address", "add", std::string(kAddress) + kPrefix, "dev", kDatabaseEnd});
    // Fixed neighbours: with the link down, an address lookup that failed would report the
    // peer unreachable, and the cut would not be silent.
    Ip(-1, {"neigh", "replace", kAddress, "lladdr", kDatabaseMac, "dev", kServiceEnd, "nud", "permanent"});
    Ip(db_namespace_,
       {"neigh", "replace", kServiceAddress, "lladdr", kServiceMac, "dev", kDatabaseEnd, "nud", "permanent"});
    Ip(-1, {"link", "set", kServiceEnd, "up"});
    Ip(db_namespace_, {"link", "set", kDatabaseEnd, "up"});
    WaitUntilLinkIs("UP");

    PgClusterOptions options;
    options.port = kPort;
    options.settings = {std::string("listen_addresses = '127.0.0.1,") + kAddress + "'"};
    options.access_rules = {std::string("host all all ") + kServiceAddress + "/32 trust"};
    {
      InNamespace there(db_namespace_);  // the server and its tools start on that side
      cluster_ = std::make_unique<PgCluster>(options);
    }
    cluster_->CreateEventsDatabase();
    saved_hosts_ = ReadHostsFile();
    WriteHostsFile(std::string("127.0.0.1 localhost\n") + kAddress + " host.docker.internal\n::1 localhost\n");
  } catch (...) {
    TearDown();
    throw;
  }
}

RemoteDatabase::~RemoteDatabase() { TearDown(); }

void RemoteDatabase::TearDown() {
  cluster_.reset();
  if (saved_hosts_) {
    try {
      WriteHostsFile(*saved_hosts_);
    } catch (const std::exception&) {
    }
    saved_hosts_.reset();
  }
  try {
    Ip(-1, {"link", "del", kServiceEnd});  // takes its peer along
  } catch (const std::exception&) {
  }
  if (db_namespace_ >= 0) ::close(db_namespace_);
  db_namespace_ = -1;
}

void RemoteDatabase::WaitUntilLinkIs(const char* state) {
  // The kernel applies a carrier change a little later than the command that caused it.
  const bool up = std::string(state) == "UP";
  std::string ours, theirs;
  const bool done = Eventually([&] {
    ours = LinkState(-1, kServiceEnd);
    theirs = LinkState(db_namespace_, kDatabaseEnd);
    return up ? ours == "UP" && theirs == "UP" : ours != "UP" && theirs == "DOWN";
  });
  if (!done) throw std::runtime_error("the link did not become " + std::string(state) + ": " + ours + ", " + theirs);
}

void RemoteDatabase::Cut() {
  Ip(db_namespace_, {"link", "set", kDatabaseEnd, "down"});
  WaitUntilLinkIs("DOWN");
}

void RemoteDatabase::Restore() {
  Ip(db_namespace_, {"link", "set", kDatabaseEnd, "up"});
  WaitUntilLinkIs("UP");
}

RemoteDatabase::Connections RemoteDatabase::ServiceConnections() const {
  // The kernel prints each address as the 32-bit value in memory, then the port.
  char remote[32];
  std::snprintf(remote, sizeof remote, "%08X:%04X", ::inet_addr(kAddress), kPort);
  std::ifstream table("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  Connections counts;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer != remote) continue;
    if (state == "01") ++counts.established;
    if (state == "02") ++counts.connecting;
  }
  return counts;
}

}  // namespace testsupport
