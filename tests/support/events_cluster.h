#pragma once
// The one PostgreSQL cluster of a test executable, holding tarvelin_db and the events table:
// started on first use, removed when the process ends.
#include <string>
#include <vector>

#include "support/pg_cluster.h"

namespace testsupport {

PgCluster& EventsCluster();

// Statements on tarvelin_db of that cluster; rows of the last result.
std::vector<PgRow> EventsSql(const std::string& sql);

}  // namespace testsupport
