#pragma once
// Every black-box executable runs in a mount and network namespace of its own: a private
// loopback on which it alone owns port 3020 (so the suites can run in parallel), and a hosts
// file in which host.docker.internal is 127.0.0.1, as the service's built-in settings expect.
#include <string>

namespace testsupport {

// Enters the namespaces. Must run before any thread exists: the kernel refuses a new mount
// namespace to a process whose threads share its file-system context. Returns an empty
// text on success, else what went wrong.
std::string EnterSandbox();

// Moves the calling thread alone into a network namespace of its own, loopback up: a service
// that this thread starts owns port 3020 there, beside services that other threads started
// the same way, and this thread's connections reach it. Returns an empty text on success,
// else what went wrong.
std::string EnterThreadNetwork();

// Kills every process left in the sandbox's network namespace, other than the caller: a
// server that a crashed test could not stop (pg_ctl detaches PostgreSQL from its parent, so
// nothing else would end it). Does nothing outside a sandbox entered by this process.
void EndLeftoverProcesses();

// The hosts file written over /etc/hosts inside the sandbox.
std::string SandboxHostsText();

}  // namespace testsupport
