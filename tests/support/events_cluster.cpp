/*
 * Makes one PgCluster on the first call, starts it, creates tarvelin_db with its events table, and
 * runs statements on that database.
 */
#include "support/events_cluster.h"

#include <memory>

namespace testsupport {

PgCluster& EventsCluster() {
  static const std::unique_ptr<PgCluster> cluster = [] {
    auto c = std::make_unique<PgCluster>();
    c->Start();
    c->CreateEventsDatabase();
    return c;
  }();
  return *cluster;
}

std::vector<PgRow> EventsSql(const std::string& sql) { return EventsCluster().Sql(sql, "tarvelin_db"); }

}  // namespace testsupport
