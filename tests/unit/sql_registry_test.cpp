/*
 * Checks the driver registry: Open looks a name up and builds a DB without dialling, and Register
 * refuses a name given twice or a null driver.
 */
#include <memory>

#include <gtest/gtest.h>

#include "base/traced_error.h"
#include "sql/db.h"
#include "sql_fake_driver.h"

namespace {

TEST(SqlOpen, UnknownDriverIsAnErrorNamingIt) {
  sql::OpenResult result = sql::Open("nosuch\"driver", "host=x");
  EXPECT_EQ(result.db, nullptr);
  ASSERT_TRUE(result.error);
  // The unknown name is echoed in quotes, with its own quote escaped by a backslash.
  EXPECT_EQ(result.error->message, "sql: unknown driver \"nosuch\\\"driver\" (forgotten import?)");
}

TEST(SqlOpen, RecordsOnlyAndDialsNothing) {
  auto world = std::make_shared<sqltest::World>();
  sql::Register("fake-open-only", std::make_shared<sqltest::FakeDriver>(world));
  sql::OpenResult result = sql::Open("fake-open-only", "a=b");
  ASSERT_TRUE(result.db);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(world->opens, 0);
  EXPECT_EQ(result.db->Stats().open, 0u);
}

TEST(SqlRegister, SecondRegistrationOfANameIsRefused) {
  auto world = std::make_shared<sqltest::World>();
  sql::Register("fake-twice", std::make_shared<sqltest::FakeDriver>(world));
  EXPECT_THROW(sql::Register("fake-twice", std::make_shared<sqltest::FakeDriver>(world)),
               base::TracedError);
  EXPECT_THROW(sql::Register("fake-null", nullptr), base::TracedError);
}

}  // namespace
