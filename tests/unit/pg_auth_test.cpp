/*
 * Checks that the database client takes a password only from PGPASSWORD, under SCRAM, MD5 and
 * cleartext authentication. The parameterised suite shares one cluster and switches its method and
 * password for each test. It then tries a right password, a wrong one and a password file that
 * must be ignored. A separate test checks that a server refusing the user fails after a single
 * open.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pg_harness.h"

namespace {

using pgtest::OpenPostgres;
using pgtest::QueryNow;
using pgtest::ScopedEnv;
using testsupport::PgAuth;
using testsupport::PgCluster;
using testsupport::PgClusterOptions;

class Authentication : public testing::TestWithParam<PgAuth> {
 protected:
  // One cluster for the suite; each test switches it to its own method.
  static void SetUpTestSuite() {
    // Cleared before the cluster starts so PG variables from the surrounding environment cannot
    // supply a password or a connection setting.
    pgtest::ClearPgEnvironment();
    PgClusterOptions options;
    options.settings.push_back("log_connections = on");  // the log names the method used
    cluster_ = new PgCluster(options);
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  static const char* Method(PgAuth auth) {
    switch (auth) {
      case PgAuth::kScram: return "method=scram-sha-256";
      case PgAuth::kMd5: return "method=md5";
      case PgAuth::kPassword: return "method=password";
      // Only the three methods the suite instantiates are used; any other value maps to trust.
      default: return "method=trust";
    }
  }

  static PgCluster* cluster_;
};

PgCluster* Authentication::cluster_ = nullptr;

TEST_P(Authentication, PasswordComesOnlyFromPGPASSWORD) {
  PgCluster& cluster = *cluster_;
  cluster.Authenticate(GetParam(), "s3cret 'quoted' ñ");
  const std::string dsn = cluster.Dsn();
  {
    ScopedEnv env{{"PGPASSWORD", "s3cret 'quoted' ñ"}};
    pgtest::Texts ok = QueryNow(OpenPostgres(dsn), "SELECT current_user");
    EXPECT_FALSE(ok.failed) << ok.error;
    // The server's connection log names the method, which shows the switch took effect and not
    // only that the login worked.
    EXPECT_NE(cluster.LogText().find(Method(GetParam())), std::string::npos) << cluster.LogText();
  }
  {
    ScopedEnv env{{"PGPASSWORD", "wrong"}};
    pgtest::Texts wrong = QueryNow(OpenPostgres(dsn), "SELECT 1");
    EXPECT_TRUE(wrong.failed);
  }
  {
    // A password file where PostgreSQL's own tools would look, with the right password.
    std::string home = std::filesystem::temp_directory_path() / ("pgpass-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    std::string pgpass = home + "/.pgpass";
    std::ofstream(pgpass) << "*:*:*:*:s3cret 'quoted' ñ\n";
    // Owner-only permissions, since libpq ignores a password file others can read; without them
    // the failure below would prove nothing.
    std::filesystem::permissions(pgpass, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ScopedEnv env{{"HOME", home}, {"PGPASSFILE", pgpass}};
    pgtest::Texts none = QueryNow(OpenPostgres(dsn), "SELECT 1");
    EXPECT_TRUE(none.failed) << "a password file was read";
    std::filesystem::remove_all(home);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Authentication, testing::Values(PgAuth::kScram, PgAuth::kMd5, PgAuth::kPassword),
                         [](const testing::TestParamInfo<PgAuth>& info) {
                           switch (info.param) {
                             case PgAuth::kScram: return "Scram";
                             case PgAuth::kMd5: return "Md5";
                             case PgAuth::kPassword: return "Cleartext";
                             default: return "Trust";
                           }
                         });

TEST(Authentication, ServerRefusingTheUserIsAnErrorNotARetry) {
  const PgCluster& cluster = pgtest::Cluster();
  auto counting = std::make_shared<pgtest::CountingDriver>(pg::MakeDriver());
  auto db = std::make_shared<sql::DB>(counting, "host=127.0.0.1 port=" + std::to_string(cluster.port()) +
                                                    " user=nosuchuser dbname=postgres sslmode=disable");
  pgtest::Texts texts = QueryNow(db, "SELECT 1");
  EXPECT_TRUE(texts.failed);
  EXPECT_NE(texts.error.find("nosuchuser"), std::string::npos) << texts.error;
  // opens counts the driver's connection attempts, so exactly one means the refusal was reported
  // without another try.
  EXPECT_EQ(counting->opens, 1);
}

}  // namespace
