#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/traced_error.h"
#include "sql/db.h"
#include "sql_fake_driver.h"
#include "sql_run_io.h"

namespace {

using sqltest::World;
using testio::RunAll;
using testio::RunIo;

// The outcome of one call as plain values: whether it succeeded and the id that served it.
struct CallResult {
  bool ok = false;
  std::string error;
  std::string served_by;
};

boost::asio::awaitable<CallResult> QueryOnce(std::shared_ptr<sql::DB> db, std::string statement) {
  sql::Rows rows = co_await db->Query(std::move(statement));
  CallResult result;
  if (rows.Failed()) {
    result.error = rows.ErrorText();
    co_return result;
  }
  result.ok = rows.Next() && rows.Scan(result.served_by);
  co_return result;
}

boost::asio::awaitable<CallResult> ExecOnce(std::shared_ptr<sql::DB> db, std::string statement) {
  // Built apart: g++ 12 miscompiles a braced list inside a co_await expression.
  std::vector<std::string> args(2);
  args[0] = "a";
  std::optional<sql::Error> error = co_await db->Exec(std::move(statement), std::move(args));
  CallResult result;
  result.ok = !error;
  if (error) result.error = error->message;
  co_return result;
}

// `n` calls at once on connections 1..n, given back in the order of their ids: no
// connection answers before all n calls have one, nor before the one before it answered.
// Run on one thread, so that a connection that answered is back in the pool before anything
// else happens.
std::vector<CallResult> InTurn(const std::shared_ptr<sql::DB>& db, World& world, int n) {
  World* w = &world;
  for (int id = 1; id <= n; ++id) {
    world.answer_when[id] = [w, n, id] {
      return static_cast<int>(w->served.size()) >= n && (id == 1 || w->Answered(id - 1));
    };
  }
  std::vector<boost::asio::awaitable<CallResult>> calls;
  for (int i = 0; i < n; ++i) calls.push_back(QueryOnce(db, "ok"));
  std::vector<CallResult> results = RunAll(std::move(calls), 1);
  world.answer_when.clear();
  return results;
}

// Connections 1..n idle, the one with the highest id the most recently returned.
void WarmUp(const std::shared_ptr<sql::DB>& db, World& world, int n) {
  for (const CallResult& r : InTurn(db, world, n)) ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(db->Stats().idle, static_cast<std::size_t>(n));
  world.served.clear();
  world.answered.clear();
  world.opens = 0;
}

struct AttemptCase {
  const char* name;
  int idle;                  // idle connections before the call
  std::vector<int> bad;      // of those, the ones the server has dropped
  int new_bad;               // so many fresh connections turn out broken too
  bool open_fails;
  bool exec;
  const char* statement;
  bool ok;
  std::vector<int> served;   // connection per attempt
  int opens;
  sql::PoolStats after;
};

class Attempts : public testing::TestWithParam<AttemptCase> {};

TEST_P(Attempts, FollowTheRule) {
  const AttemptCase& c = GetParam();
  auto world = std::make_shared<World>();
  auto db = std::make_shared<sql::DB>(std::make_shared<sqltest::FakeDriver>(world), "dsn");
  WarmUp(db, *world, c.idle);
  world->bad = c.bad;
  world->new_conns_bad = c.new_bad;
  world->open_fails = c.open_fails;

  CallResult result = RunIo(c.exec ? ExecOnce(db, c.statement) : QueryOnce(db, c.statement));

  EXPECT_EQ(result.ok, c.ok) << result.error;
  EXPECT_EQ(world->served, c.served);
  EXPECT_EQ(world->opens, c.opens);
  EXPECT_EQ(db->Stats().open, c.after.open);
  EXPECT_EQ(db->Stats().idle, c.after.idle);
}

INSTANTIATE_TEST_SUITE_P(
    Pool, Attempts,
    testing::Values(
        AttemptCase{"NoIdleOpensOne", 0, {}, 0, false, false, "ok", true, {1}, 1, {1, 1}},
        AttemptCase{"TakesTheLastReturnedIdle", 2, {}, 0, false, false, "ok", true, {2}, 0, {2, 2}},
        AttemptCase{"BothIdleDroppedThirdAttemptOpens", 2, {1, 2}, 0, false, false, "ok", true,
                    {2, 1, 3}, 1, {1, 1}},
        AttemptCase{"BothIdleDroppedServerDown", 2, {1, 2}, 0, true, false, "ok", false, {2, 1}, 1,
                    {0, 0}},
        AttemptCase{"IdleDroppedThenFreshOnesBroken", 1, {1}, 1, false, false, "ok", true,
                    {1, 2, 3}, 2, {1, 1}},
        AttemptCase{"ThreeBrokenAttemptsThenTheError", 0, {}, 3, false, false, "ok", false,
                    {1, 2, 3}, 3, {0, 0}},
        AttemptCase{"OpenFailureIsNotRetried", 0, {}, 0, true, false, "ok", false, {}, 1, {0, 0}},
        AttemptCase{"StatementErrorKeepsTheConnection", 0, {}, 0, false, false, "fail", false, {1},
                    1, {1, 1}},
        AttemptCase{"ExecRetriedLikeAQuery", 2, {1, 2}, 0, false, true, "ok", true, {2, 1, 3}, 1,
                    {1, 1}},
        AttemptCase{"ExecInDoubtIsNeverRepeated", 0, {}, 0, false, true, "doubt", false, {1}, 1,
                    {0, 0}},
        AttemptCase{"ExecStatementErrorKeepsTheConnection", 1, {}, 0, false, true, "fail", false,
                    {1}, 0, {1, 1}}),
    [](const testing::TestParamInfo<AttemptCase>& info) { return std::string(info.param.name); });

TEST(Pool, KeepsTwoIdleAndHandsOutTheLastReturned) {
  auto world = std::make_shared<World>();
  auto db = std::make_shared<sql::DB>(std::make_shared<sqltest::FakeDriver>(world), "dsn");
  InTurn(db, *world, 3);
  EXPECT_EQ(world->opens, 3);
  EXPECT_EQ(world->closed, 1) << "the third one back finds two idle and is closed";
  EXPECT_EQ(db->Stats().open, 2u);
  EXPECT_EQ(db->Stats().idle, 2u);

  EXPECT_EQ(RunIo(QueryOnce(db, "ok")).served_by, "2");
  EXPECT_EQ(RunIo(QueryOnce(db, "ok")).served_by, "2") << "given back, it is again the last";
}

TEST(Pool, ThirdAttemptOpensANewConnectionEvenWithOneIdle) {
  auto world = std::make_shared<World>();
  auto db = std::make_shared<sql::DB>(std::make_shared<sqltest::FakeDriver>(world), "dsn");
  WarmUp(db, *world, 1);
  // The call meets broken connections 1 and 3; meanwhile another call opens connection 2,
  // holds it while the first call dials 3, and gives it back before 3 answers, so one is
  // idle when the third attempt starts.
  world->bad = {1, 3};
  World* w = world.get();
  world->answer_when[1] = [w] { return w->next_id >= 2; };
  world->answer_when[2] = [w] { return w->next_id >= 3; };
  world->answer_when[3] = [w] { return w->Answered(2); };
  std::vector<boost::asio::awaitable<CallResult>> calls;
  calls.push_back(QueryOnce(db, "ok"));
  calls.push_back(QueryOnce(db, "ok"));
  std::vector<CallResult> results = RunAll(std::move(calls), 1);
  EXPECT_EQ(results[0].served_by, "4");
  EXPECT_EQ(results[1].served_by, "2");
  EXPECT_EQ(db->Stats().idle, 2u);
  EXPECT_EQ(db->Stats().open, 2u);
}

TEST(Pool, ConcurrentCallsOpenAtOnceWithoutBound) {
  auto world = std::make_shared<World>();
  // No dial completes before all six have started: a pool that kept a call waiting for
  // another's dial would never get there.
  World* w = world.get();
  world->open_when = [w] { return w->opens >= 6; };
  auto db = std::make_shared<sql::DB>(std::make_shared<sqltest::FakeDriver>(world), "dsn");
  std::vector<boost::asio::awaitable<CallResult>> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(QueryOnce(db, "ok"));
  for (const CallResult& r : RunAll(std::move(calls))) EXPECT_TRUE(r.ok);
  EXPECT_EQ(world->opens, 6);
  EXPECT_EQ(world->max_opens_in_flight, 6) << "no call waits for another's dial";
  EXPECT_EQ(db->Stats().open, 2u);
  EXPECT_EQ(world->closed, 4);
}

TEST(Pool, RefusalThrownWhileOpeningLeavesTheCountsRight) {
  auto world = std::make_shared<World>();
  auto db = std::make_shared<sql::DB>(std::make_shared<sqltest::FakeDriver>(world), "dsn");
  world->open_throws = true;
  try {
    RunIo(QueryOnce(db, "ok"));
    ADD_FAILURE() << "the refusal must escape the call";
  } catch (const base::TracedError& e) {
    EXPECT_STREQ(e.what(), "setting PGHOSTADDR not supported");
  }
  EXPECT_THROW(RunIo(ExecOnce(db, "ok")), base::TracedError);
  EXPECT_EQ(db->Stats().open, 0u);
  EXPECT_EQ(db->Stats().idle, 0u);

  world->open_throws = false;
  EXPECT_TRUE(RunIo(QueryOnce(db, "ok")).ok);
  EXPECT_EQ(db->Stats().open, 1u);
}

}  // namespace
