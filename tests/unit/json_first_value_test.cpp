/*
 * Checks two parsers that consume a body in chunks. FirstValueScanner reports whether the first
 * JSON value is complete, malformed or still open, and BodyValueReader keeps that value under a
 * byte limit. Scan calls Feed once per chunk and then Finish, recording the status before and
 * after Finish. On success it also records the value's offsets, counted across all chunks. Each
 * table case runs whole, byte by byte and split at every offset, and all three runs must give the
 * same outcome.
 */
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/first_value.h"

namespace {

using json::ScanStatus;
using namespace std::string_view_literals;

// before_finish is the last status Feed returned, after_finish is what Finish returned, and begin
// and end stay zero unless Finish completes.
struct ScanOutcome {
  ScanStatus before_finish;
  ScanStatus after_finish;
  std::size_t begin = 0;
  std::size_t end = 0;

  bool operator==(const ScanOutcome&) const = default;
};

// Lets gtest print statuses by name when a comparison fails; the return after the switch covers a
// value outside the three names.
std::ostream& operator<<(std::ostream& os, ScanStatus status) {
  switch (status) {
    case ScanStatus::NeedMore: return os << "NeedMore";
    case ScanStatus::Complete: return os << "Complete";
    case ScanStatus::Invalid: return os << "Invalid";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const ScanOutcome& o) {
  return os << o.before_finish << "/" << o.after_finish << " [" << o.begin << "," << o.end << ")";
}

// With no chunks, before stays NeedMore. That is why the empty input gives the same outcome byte
// by byte, where Feed never runs, as whole, where one empty chunk is fed.
ScanOutcome Scan(const std::vector<std::string_view>& chunks) {
  json::FirstValueScanner scanner;
  ScanStatus before = ScanStatus::NeedMore;
  for (std::string_view chunk : chunks) before = scanner.Feed(chunk);
  ScanOutcome outcome{before, scanner.Finish()};
  if (outcome.after_finish == ScanStatus::Complete) {
    outcome.begin = scanner.value_begin();
    outcome.end = scanner.value_end();
  }
  return outcome;
}

struct ScanCase {
  const char* name;
  std::string_view input;
  ScanOutcome expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

constexpr auto kMore = ScanStatus::NeedMore;
constexpr auto kDone = ScanStatus::Complete;
constexpr auto kBad = ScanStatus::Invalid;

class ScanTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Whole) { EXPECT_EQ(Scan({GetParam().input}), GetParam().expected); }

// The state must survive a chunk boundary anywhere, including inside escapes, numbers
// and literals.
TEST_P(ScanTest, ByteByByte) {
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < GetParam().input.size(); ++i) {
    bytes.push_back(GetParam().input.substr(i, 1));
  }
  EXPECT_EQ(Scan(bytes), GetParam().expected);
}

TEST_P(ScanTest, SplitInTwoAtEveryOffset) {
  const std::string_view input = GetParam().input;
  // at runs from 0 to size inclusive, so the first and last splits each feed an empty chunk, which
  // must leave the outcome unchanged.
  for (std::size_t at = 0; at <= input.size(); ++at) {
    EXPECT_EQ(Scan({input.substr(0, at), input.substr(at)}), GetParam().expected) << "split " << at;
  }
}

// Offsets form a half-open range: in LeadingWhiteSpace four white-space bytes put begin at 4, and
// the brace at index 6 gives end 7. A top-level number or literal at the very end stays NeedMore
// until Finish, since another byte could still extend it. A top-level 01 ends after the 0, but the
// same digits inside an array are malformed.
INSTANTIATE_TEST_SUITE_P(
    Values, ScanTest,
    testing::Values(
        // Containers end at their closing bracket; nothing after it is read.
        ScanCase{"EmptyObject", "{}", {kDone, kDone, 0, 2}},
        ScanCase{"ObjectThenGarbage", "{}garbage", {kDone, kDone, 0, 2}},
        ScanCase{"ObjectThenObject", R"({"a":1} {"a":2})", {kDone, kDone, 0, 7}},
        ScanCase{"ObjectThenBrokenText", "{}\x01\xff]", {kDone, kDone, 0, 2}},
        ScanCase{"LeadingWhiteSpace", " \t\r\n{ }", {kDone, kDone, 4, 7}},
        ScanCase{"Nested", R"([1,{"a":[true,false,null,"x"],"b":{}},[]])", {kDone, kDone, 0, 41}},
        ScanCase{"WhiteSpaceEverywhere", "[ 1 , { \"a\" : 2 } ]", {kDone, kDone, 0, 19}},
        ScanCase{"String", R"("text")", {kDone, kDone, 0, 6}},
        ScanCase{"EveryEscape", R"("\"\\\/\b\f\n\r\t\u00e9\uD800\udc00")", {kDone, kDone, 0, 36}},
        ScanCase{"DelAndInvalidUtf8InString", "\"\x7f\xff\xc0\x80\"", {kDone, kDone, 0, 6}},
        // A top-level number or literal ends at the first byte that cannot continue it.
        ScanCase{"NumberAtEnd", "123", {kMore, kDone, 0, 3}},
        ScanCase{"NumberThenSpace", "123 ", {kDone, kDone, 0, 3}},
        ScanCase{"NegativeZero", "-0", {kMore, kDone, 0, 2}},
        ScanCase{"LeadingZeroEndsTheNumber", "01", {kDone, kDone, 0, 1}},
        ScanCase{"FullNumberThenLetter", "-1.5e+3x", {kDone, kDone, 0, 7}},
        ScanCase{"CapitalExponent", "2E-07", {kMore, kDone, 0, 5}},
        ScanCase{"NullThenLetter", "nullx", {kDone, kDone, 0, 4}},
        ScanCase{"NullAtEnd", "null", {kMore, kDone, 0, 4}},
        ScanCase{"TrueThenBracket", "true}", {kDone, kDone, 0, 4}},
        ScanCase{"FalseThenSpace", "false ", {kDone, kDone, 0, 5}},
        // No value.
        ScanCase{"Empty", "", {kMore, kBad}},
        ScanCase{"WhiteSpaceOnly", " \t\r\n ", {kMore, kBad}},
        ScanCase{"ByteOrderMark", "\xEF\xBB\xBF{}", {kBad, kBad}},
        ScanCase{"VerticalTabIsNotWhiteSpace", "\v{}", {kBad, kBad}},
        ScanCase{"FormFeedIsNotWhiteSpace", "\f{}", {kBad, kBad}},
        ScanCase{"NonBreakingSpace", "\xc2\xa0{}", {kBad, kBad}},
        ScanCase{"CloseBracketFirst", "]", {kBad, kBad}},
        // Cut short.
        ScanCase{"OpenObject", "{", {kMore, kBad}},
        ScanCase{"ObjectAfterColon", R"({"a":)", {kMore, kBad}},
        ScanCase{"ArrayAfterNumber", "[1,2", {kMore, kBad}},
        ScanCase{"OpenString", "\"abc", {kMore, kBad}},
        ScanCase{"InsideEscape", R"("\u12)", {kMore, kBad}},
        ScanCase{"PartialLiteral", "nul", {kMore, kBad}},
        ScanCase{"MinusOnly", "-", {kMore, kBad}},
        ScanCase{"FractionDot", "1.", {kMore, kBad}},
        ScanCase{"ExponentLetter", "1e", {kMore, kBad}},
        ScanCase{"ExponentSign", "1e+", {kMore, kBad}},
        // Malformed.
        ScanCase{"ControlCharacterInString", "\"a\x01\"", {kBad, kBad}},
        ScanCase{"NulInString", "\"a\0\""sv, {kBad, kBad}},
        ScanCase{"RawTabInString", "\"a\tb\"", {kBad, kBad}},
        ScanCase{"UnknownEscape", R"("\x41")", {kBad, kBad}},
        ScanCase{"BadHexDigit", R"("\u12G4")", {kBad, kBad}},
        ScanCase{"ShortUnicodeEscape", R"("\u12")", {kBad, kBad}},
        ScanCase{"MinusLetter", "-x", {kBad, kBad}},
        ScanCase{"LeadingDot", ".5", {kBad, kBad}},
        ScanCase{"LeadingPlus", "+1", {kBad, kBad}},
        ScanCase{"DotThenLetter", "1.x", {kBad, kBad}},
        ScanCase{"ExponentThenLetter", "1ex", {kBad, kBad}},
        ScanCase{"LeadingZeroInArray", "[01]", {kBad, kBad}},
        ScanCase{"MisspeltLiteral", "nulx", {kBad, kBad}},
        ScanCase{"CapitalLiteral", "True", {kBad, kBad}},
        ScanCase{"LiteralCutInArray", "[tru]", {kBad, kBad}},
        ScanCase{"MissingColon", R"({"a" 1})", {kBad, kBad}},
        ScanCase{"MissingComma", R"({"a":1 "b":2})", {kBad, kBad}},
        ScanCase{"TrailingCommaInObject", R"({"a":1,})", {kBad, kBad}},
        ScanCase{"TrailingCommaInArray", "[1,]", {kBad, kBad}},
        ScanCase{"LeadingComma", "[,1]", {kBad, kBad}},
        ScanCase{"NumberAsKey", "{1:2}", {kBad, kBad}},
        ScanCase{"SingleQuotes", "{'a':1}", {kBad, kBad}},
        ScanCase{"MismatchedBrackets", "[1}", {kBad, kBad}},
        ScanCase{"MismatchedInObject", R"({"a":[1}])", {kBad, kBad}},
        ScanCase{"Comment", "/*x*/{}", {kBad, kBad}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Wraps inner in depth copies of open and close; with open set to {"a": each copy opens one
// object, so depth equals the nesting depth.
std::string Nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ScanDepthTest, AcceptsTheMaximumDepthAndRejectsOneMore) {
  const std::size_t max = json::FirstValueScanner::kMaxDepth;
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{R"({"a":)", "}"}}) {
    SCOPED_TRACE(open);
    // The 1 inside adds no level, so this is exactly kMaxDepth containers.
    const std::string deepest = Nested(max, open, "1", close);
    EXPECT_EQ(Scan({deepest}).after_finish, kDone);
    EXPECT_EQ(Scan({Nested(max + 1, open, "1", close)}).after_finish, kBad);
  }
}

TEST(ScanDepthTest, MixedNestingCountsBothKinds) {
  // Each [{"a": opens two levels, so the 1 sits at 2*half levels; the inner [] adds one more,
  // which the test expects to pass the limit.
  const std::size_t half = json::FirstValueScanner::kMaxDepth / 2;
  EXPECT_EQ(Scan({Nested(half, R"([{"a":)", "1", "}]")}).after_finish, kDone);
  EXPECT_EQ(Scan({Nested(half, R"([{"a":)", "[]", "}]")}).after_finish, kBad);
}

TEST(ScanDepthTest, AMillionOpeningBracketsFailWithoutExhaustingAnything) {
  // The status before Finish is already Invalid, so the depth check rejects during Feed rather
  // than at the end of input.
  EXPECT_EQ(Scan({std::string(1'000'000, '[')}).before_finish, kBad);
}

TEST(ScanTest, IgnoresInputAfterTheValue) {
  json::FirstValueScanner scanner;
  // Complete comes at the bracket ending the fifth byte; later Feed calls and Finish keep
  // reporting it, and value_end stays 5.
  EXPECT_EQ(scanner.Feed("  [1]"), kDone);
  EXPECT_EQ(scanner.Feed("]]]"), kDone);
  EXPECT_EQ(scanner.Finish(), kDone);
  EXPECT_EQ(scanner.value_end(), 5u);
}

// The reader keeps the first value, within a limit on what it buffers.
class BodyValueReaderTest : public testing::Test {
 protected:
  // A JSON string exactly total_bytes long, quotes included: LongString(4) is "aa".
  static std::string LongString(std::size_t total_bytes) {
    std::string text(total_bytes, 'a');
    text.front() = '"';
    text.back() = '"';
    return text;
  }

  // Feeds body in pieces of `piece` bytes, stopping at the first final status.
  static json::BodyStatus FeedAll(json::BodyValueReader& reader, std::string_view body,
                                  std::size_t piece) {
    // An empty body runs no Feed and goes straight to Finish.
    for (std::size_t at = 0; at < body.size(); at += piece) {
      json::BodyStatus status = reader.Feed(body.substr(at, piece));
      if (status != json::BodyStatus::NeedMore) return status;
    }
    return reader.Finish();
  }

  static constexpr std::size_t kLimit = json::BodyValueReader::kDefaultLimit;
};

TEST_F(BodyValueReaderTest, KeepsOnlyTheFirstValue) {
  json::BodyValueReader reader;
  // Pieces of three bytes make the value start and end mid-piece; value() must hold only the bytes
  // from its opening brace to its closing one.
  EXPECT_EQ(FeedAll(reader, " \r\n{\"title\":\"a\"} {\"title\":\"b\"}", 3),
            json::BodyStatus::Complete);
  EXPECT_EQ(reader.value(), R"({"title":"a"})");
}

TEST_F(BodyValueReaderTest, ANumberCompletesAtTheEndOfInput) {
  json::BodyValueReader reader;
  // Fed byte by byte, the number has nothing after it, so only Finish can complete it.
  EXPECT_EQ(FeedAll(reader, "  42", 1), json::BodyStatus::Complete);
  EXPECT_EQ(reader.value(), "42");
}

TEST_F(BodyValueReaderTest, ReportsInvalidBodies) {
  for (std::string_view body : {""sv, "   "sv, "{\"a\":"sv, "[1}"sv}) {
    json::BodyValueReader reader;
    EXPECT_EQ(FeedAll(reader, body, 2), json::BodyStatus::Invalid) << body;
    // After a failure value() is empty, not the bytes read so far.
    EXPECT_EQ(reader.value(), "");
  }
}

TEST_F(BodyValueReaderTest, AStringLongerThanTheLimitIsTooLarge) {
  json::BodyValueReader reader;
  const std::string body = "{\"title\":" + LongString(2 * kLimit) + "}";
  std::size_t fed = 0;
  json::BodyStatus status = json::BodyStatus::NeedMore;
  // Stops at the first final status, and fed has already moved past that piece. So fed = kLimit +
  // 64 KiB means the piece reporting TooLarge began at byte kLimit.
  while (status == json::BodyStatus::NeedMore) {
    status = reader.Feed(std::string_view(body).substr(fed, 64 * 1024));
    fed += 64 * 1024;
  }
  EXPECT_EQ(status, json::BodyStatus::TooLarge);
  EXPECT_EQ(fed, kLimit + 64 * 1024) << "reported on the first piece past the limit";
  // TooLarge stays the answer at Finish.
  EXPECT_EQ(reader.Finish(), json::BodyStatus::TooLarge);
}

TEST_F(BodyValueReaderTest, MegabytesAfterACompleteObjectAreNotALimit) {
  json::BodyValueReader reader;
  // The 3 * kLimit bytes after the closing brace must not make the body TooLarge.
  const std::string body = R"({"title":"a"})" + std::string(3 * kLimit, 'x');
  EXPECT_EQ(FeedAll(reader, body, 64 * 1024), json::BodyStatus::Complete);
  EXPECT_EQ(reader.value(), R"({"title":"a"})");
}

TEST_F(BodyValueReaderTest, AValueEndingExactlyAtTheLimitIsComplete) {
  json::BodyValueReader reader;
  // One bracket, kLimit - 2 string bytes and another bracket make exactly kLimit bytes, which is
  // allowed.
  const std::string body = "[" + LongString(kLimit - 2) + "]";
  EXPECT_EQ(FeedAll(reader, body + "trailing", 4096), json::BodyStatus::Complete);
  EXPECT_EQ(reader.value(), body);
}

TEST_F(BodyValueReaderTest, AtTheLimitTheNextByteDecides) {
  constexpr std::size_t kSmall = 16;
  // Two bytes of [" plus 14 letters make exactly kSmall = 16 bytes, with the string still open.
  const std::string cut_short = "[\"" + std::string(kSmall - 2, 'a');
  {
    json::BodyValueReader reader(kSmall);
    EXPECT_EQ(reader.Feed(cut_short), json::BodyStatus::NeedMore);
    // All 16 bytes fit, but the value is unfinished, so Finish reports Invalid rather than
    // TooLarge.
    EXPECT_EQ(reader.Finish(), json::BodyStatus::Invalid) << "a body ending at the limit";
  }
  {
    json::BodyValueReader reader(kSmall);
    EXPECT_EQ(reader.Feed(cut_short), json::BodyStatus::NeedMore);
    // Completing the value needs bytes 17 and 18, so the reader reports TooLarge instead of
    // Complete.
    EXPECT_EQ(reader.Feed("\"]"), json::BodyStatus::TooLarge);
  }
  {
    json::BodyValueReader reader(kSmall);
    EXPECT_EQ(reader.Feed(cut_short + "\"]"), json::BodyStatus::TooLarge) << "in one piece";
  }
  {
    // Leading white space counts: the limit is on bytes read, not on the value.
    json::BodyValueReader reader(kSmall);
    // The 16 spaces use up the whole limit before { is read.
    EXPECT_EQ(reader.Feed(std::string(kSmall, ' ') + "{}"), json::BodyStatus::TooLarge);
  }
}

}  // namespace
