/*
 * Runs the shared decode tables as parameterised suites and adds checks that need their own field
 * tables or inputs. These cover null leaving a filled record alone, exact and folded keys
 * competing for a member, and the nesting limit. Decode and DecodeInto return no value on success,
 * so each success is asserted equal to nullopt before any field is read.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/decode.h"
#include "unit/json_decode_cases.h"

namespace json_cases {

// Found by argument lookup in json_cases, so a failed EXPECT_EQ prints each field; PrintToString
// shows strings quoted and escaped, which keeps the U+FFFD and NUL cases readable.
void PrintTo(const EventRecord& e, std::ostream* os) {
  *os << "{id=" << e.id << " title=" << testing::PrintToString(e.title)
      << " description=" << testing::PrintToString(e.description)
      << " location=" << testing::PrintToString(e.location)
      << " date=" << testing::PrintToString(e.date) << "}";
}

// Prints only the case name, which gtest shows for the parameter instead of a byte dump of the
// body.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

}  // namespace json_cases

namespace {

using namespace json_cases;

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, FillsTheRecord) {
  EventRecord e;
  ASSERT_EQ(Decode(GetParam().body, e), std::nullopt);
  EXPECT_EQ(e, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeTest,
    testing::ValuesIn(DecodedBodies()),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

class DecodeFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodeFailureTest, Fails) {
  EventRecord e;
  EXPECT_NE(Decode(GetParam().body, e), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeFailureTest,
    testing::ValuesIn(FailingBodies()),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(DecodeNullTest, LeavesEveryFieldAsItWas) {
  const EventRecord before{3, "t", "d", "l", "2024"};
  EventRecord e = before;
  ASSERT_EQ(Decode("null", e), std::nullopt);
  EXPECT_EQ(e, before);
  ASSERT_EQ(Decode(R"({"title":null,"id":null,"date":null})", e), std::nullopt);
  EXPECT_EQ(e, before);
}

// An exact key beats a folded one even when the folded field comes first.
TEST(DecodeKeyTest, ExactMatchComesBeforeFolding) {
  std::string lower, upper;
  const json::Field fields[] = {{"name", &lower}, {"Name", &upper}};
  // NAME matches neither key exactly and lands in lower, the field listed first, while Name goes
  // to upper by exact match.
  ASSERT_EQ(json::DecodeInto(R"({"Name":"exact","NAME":"folded"})", fields), std::nullopt);
  EXPECT_EQ(upper, "exact");
  EXPECT_EQ(lower, "folded");
}

TEST(DecodeKeyTest, KelvinSignFoldsToK) {
  std::string kind;
  const json::Field fields[] = {{"kind", &kind}};
  ASSERT_EQ(json::DecodeInto("{\"\u212Aind\":\"a\"}", fields), std::nullopt);
  EXPECT_EQ(kind, "a");
}

std::string NestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DecodeDepthTest, SkipsDeepUnknownValuesUpToTheLimit) {
  EventRecord e;
  // The object itself is one level.
  ASSERT_EQ(Decode(R"({"x":)" + NestedArrays(9'999) + R"(,"title":"a"})", e), std::nullopt);
  EXPECT_EQ(e.title, "a");
  // Tracing the counts: 9,999 arrays inside the object make 10,000 levels and pass, while 10,000
  // arrays make 10,001 and must fail.
  EXPECT_NE(Decode(R"({"x":)" + NestedArrays(10'000) + R"(,"title":"a"})", e), std::nullopt);
}

}  // namespace
