#pragma once
// A PostgreSQL cluster across a link that a test can cut. The cluster runs in a network
// namespace of its own, joined to the test's by a veth pair, and the sandbox's hosts file
// names its end of the pair host.docker.internal while the object lives. Cutting takes the
// database's end down: from then on every packet between the two sides is dropped, and
// neither side hears of it (the link layer addresses are fixed, so not even an address
// lookup fails). That is a database host gone silent, as a pulled cable or a dropping
// firewall makes it.
#include <memory>
#include <optional>
#include <string>

#include "support/pg_cluster.h"

namespace testsupport {

class RemoteDatabase {
 public:
  static constexpr const char* kAddress = "10.213.0.2";  // the database's end
  static constexpr int kPort = 5432;                      // the service's default

  // The namespace, the link, the cluster with tarvelin_db and its events table, and the
  // hosts file. Throws std::runtime_error when any of it cannot be set up. The calling
  // thread must be in the test's network namespace, and stays there.
  RemoteDatabase();
  ~RemoteDatabase();
  RemoteDatabase(const RemoteDatabase&) = delete;
  RemoteDatabase& operator=(const RemoteDatabase&) = delete;

  // Its local socket is a file, which the cut leaves alone: so are PgCluster::Sql and
  // PgSession.
  PgCluster& cluster() { return *cluster_; }

  // Takes the database's end of the link down, or up again. Each returns once the kernel
  // on both sides has applied the change, so that traffic stops, or flows, from then on.
  void Cut();
  void Restore();

  // TCP connections from the test's namespace to the database (the service's, as nothing
  // else there connects to it), counted as the kernel lists them. A connection that the
  // kernel has given up on is no longer listed, even while its descriptor is still open.
  struct Connections {
    int established = 0;
    int connecting = 0;  // a SYN sent, no answer yet
  };
  Connections ServiceConnections() const;

 private:
  void WaitUntilLinkIs(const char* state);
  void TearDown();

  int db_namespace_ = -1;
  std::unique_ptr<PgCluster> cluster_;
  std::optional<std::string> saved_hosts_;  // the hosts file before, while replaced
};

}  // namespace testsupport
