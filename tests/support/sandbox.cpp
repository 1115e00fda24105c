#include "support/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace testsupport {
namespace {

// The machine's network namespace, as seen before entering the sandbox; 0 until then.
ino_t host_network = 0;

ino_t NetworkNamespaceOf(const std::string& pid) {
  struct stat st {};
  if (::stat(("/proc/" + pid + "/ns/net").c_str(), &st) < 0) return 0;
  return st.st_ino;
}

std::string Failed(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket for the loopback interface");
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
    error = Failed("reading the loopback interface's flags");
  } else {
    req.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &req) < 0) error = Failed("bringing the loopback interface up");
  }
  ::close(fd);
  return error;
}

std::string MountHostsFile() {
  char path[] = "/tmp/bb-hosts-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return Failed("creating the sandbox hosts file");
  const std::string text = SandboxHostsText();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::fchmod(fd, 0644);  // the PostgreSQL server runs as another user and resolves names too
  ::close(fd);
  std::string error;
  if (!written) {
    error = Failed("writing the sandbox hosts file");
  } else if (::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) < 0) {
    error = Failed("bind-mounting the sandbox hosts file over /etc/hosts");
  }
  // The mount keeps the file alive; nothing is left behind in /tmp.
  ::unlink(path);
  return error;
}

}  // namespace

std::string SandboxHostsText() {
  return "127.0.0.1 localhost host.docker.internal\n"
         "::1 localhost\n";
}

std::string EnterSandbox() {
  if (::geteuid() != 0) {
    return "the black-box tests must run as root: each executable enters a network and mount "
           "namespace of its own, so that it alone owns port 3020 and host.docker.internal "
           "resolves to 127.0.0.1 (run them through scripts/test, or with sudo)";
  }
  host_network = NetworkNamespaceOf("self");
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) < 0) {
    return Failed("unshare(CLONE_NEWNS | CLONE_NEWNET)") +
           (errno == EINVAL ? " (was a thread started before the sandbox?)" : "");
  }
  // Private propagation, so the hosts mount below never reaches the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
    return Failed("making the mounts private");
  }
  if (std::string error = BringLoopbackUp(); !error.empty()) return error;
  return MountHostsFile();
}

std::string EnterThreadNetwork() {
  // A network namespace, unlike a mount namespace, can be left by one thread of many.
  if (::unshare(CLONE_NEWNET) < 0) return Failed("unshare(CLONE_NEWNET)");
  return BringLoopbackUp();
}

void EndLeftoverProcesses() {
  const ino_t ours = NetworkNamespaceOf("self");
  // Never outside a sandbox: there, "our namespace" would be the whole machine's.
  if (host_network == 0 || ours == 0 || ours == host_network) return;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != self && NetworkNamespaceOf(name) == ours) ::kill(pid, SIGKILL);
  }
  ::closedir(proc);
}

}  // namespace testsupport
