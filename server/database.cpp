/*
 * Opens the shared handle through the driver registered as "postgres", and ends the process
 * through base::Fatal when Open reports an error.
 */
#include "server/database.h"

#include "base/fatal.h"
#include "base/output.h"

namespace server {

const std::string connStr = "host=host.docker.internal user=postgres dbname=tarvelin_db sslmode=disable";

std::shared_ptr<sql::DB> DB;

void InitDB() {
  sql::OpenResult opened = sql::Open("postgres", connStr);
  DB = opened.db;
  if (opened.error) base::Fatal(opened.error->message);
  base::Write(base::Stream::Out, "📦 Conectado a PostgreSQL correctamente\n");
}

}  // namespace server
