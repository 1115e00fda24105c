#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/decode.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The record a request body fills.
struct EventRecord {
  std::int64_t id = 0;
  std::string title{}, description{}, location{}, date{};

  bool operator==(const EventRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const EventRecord& e) {
  return os << "{id=" << e.id << " title=" << testing::PrintToString(e.title)
            << " description=" << testing::PrintToString(e.description)
            << " location=" << testing::PrintToString(e.location)
            << " date=" << testing::PrintToString(e.date) << "}";
}

std::optional<std::string> Decode(std::string_view body, EventRecord& e) {
  const json::Field fields[] = {{"id", &e.id},
                                {"title", &e.title},
                                {"description", &e.description},
                                {"location", &e.location},
                                {"date", &e.date}};
  return json::DecodeInto(body, fields);
}

EventRecord Titled(std::string title) { return {.title = std::move(title)}; }

struct DecodeCase {
  const char* name;
  std::string_view body;
  EventRecord expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, FillsTheRecord) {
  EventRecord e;
  ASSERT_EQ(Decode(GetParam().body, e), std::nullopt);
  EXPECT_EQ(e, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeTest,
    testing::Values(
        DecodeCase{"EmptyObject", "{}", {}},
        DecodeCase{"Null", " null ", {}},
        DecodeCase{"AllFields",
                   R"({"id":7,"title":"Concierto","description":"Jazz","location":"Plaza",)"
                   R"("date":"2024-03-05"})",
                   {7, "Concierto", "Jazz", "Plaza", "2024-03-05"}},
        DecodeCase{"TextAfterTheValueIgnored", R"( {"title":"a"} {"title":"b"} [1,)", Titled("a")},
        DecodeCase{"UnknownKeysWithNestedValues",
                   R"({"extra":{"deep":[1,{"x":"}]\""}],"s":"\"]"},"title":"a","n":null,)"
                   R"("arr":[[[]]],"num":-1.5e3,"t":true,"f":false})",
                   Titled("a")},
        DecodeCase{"CapitalisedKey", R"({"Date":"mañana"})", {.date = "mañana"}},
        DecodeCase{"UpperCaseKey", R"({"TITLE":"a","lOcAtIoN":"b"})", {.title = "a", .location = "b"}},
        DecodeCase{"LongSFoldsToS", R"({"deſcription":"a"})", {.description = "a"}},
        DecodeCase{"EscapedLongS", R"({"de\u017Fcription":"a"})", {.description = "a"}},
        DecodeCase{"EscapedKey", R"({"\u0054itle":"a"})", Titled("a")},
        DecodeCase{"DotlessIDoesNotMatch", R"({"tıtle":"a"})", {}},
        DecodeCase{"CapitalIWithDotDoesNotMatch", R"({"tİtle":"a"})", {}},
        DecodeCase{"KeyWithInvalidByteDoesNotMatch", "{\"t\xffitle\":\"a\"}", {}},
        DecodeCase{"LastOccurrenceWins", R"({"title":"a","title":"b"})", Titled("b")},
        DecodeCase{"LaterNullDoesNotClear", R"({"title":"a","title":null})", Titled("a")},
        DecodeCase{"NullLeavesZero", R"({"title":null,"id":null})", {}},
        DecodeCase{"FoldedKeyAlsoLastWins", R"({"title":"a","Title":"b"})", Titled("b")},
        DecodeCase{"IdZero", R"({"id":0})", {}},
        DecodeCase{"IdNegativeZero", R"({"id":-0})", {}},
        DecodeCase{"IdMax", R"({"id":9223372036854775807})", {.id = INT64_MAX}},
        DecodeCase{"IdMin", R"({"id":-9223372036854775808})", {.id = INT64_MIN}},
        DecodeCase{"IdWithWhiteSpace", "{ \"id\" :\t42 \n}", {.id = 42}},
        DecodeCase{"Escapes", R"({"title":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
                   Titled("\"\\/\b\f\n\r\té😀")},
        DecodeCase{"HighSurrogateThenLetter", R"({"title":"\ud800\u0041"})", Titled("\uFFFDA")},
        DecodeCase{"TwoHighSurrogates", R"({"title":"\ud800\ud800"})", Titled("\uFFFD\uFFFD")},
        DecodeCase{"LoneLowSurrogate", R"({"title":"\udc00"})", Titled("\uFFFD")},
        DecodeCase{"HighSurrogateAtEnd", R"({"title":"x\uDBFF"})", Titled("x\uFFFD")},
        DecodeCase{"HighSurrogateThenSimpleEscape", R"({"title":"\ud83d\n"})", Titled("\uFFFD\n")},
        DecodeCase{"LowThenHighIsNoPair", R"({"title":"\udc00\ud800"})", Titled("\uFFFD\uFFFD")},
        DecodeCase{"EscapedNul", R"({"title":"a\u0000b"})", Titled("a\0b"s)},
        DecodeCase{"InvalidBytesReplacedOneEach", "{\"title\":\"\xff\xc0\x80\xe2\x82!\"}",
                   Titled("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD!")},
        DecodeCase{"InvalidBytesBeforeEscape", "{\"title\":\"\xe2\\u0041\"}", Titled("\uFFFDA")},
        DecodeCase{"RawUtf8Kept", R"({"title":"😀 é <b>&amp;</b>"})", Titled("😀 é <b>&amp;</b>")}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

struct FailureCase {
  const char* name;
  std::string_view body;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DecodeFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodeFailureTest, Fails) {
  EventRecord e;
  EXPECT_NE(Decode(GetParam().body, e), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeFailureTest,
    testing::Values(
        FailureCase{"Empty", ""}, FailureCase{"Spaces", "   "},
        FailureCase{"CutShort", R"({"title":"a")"},
        FailureCase{"MissingComma", R"({"title":"a" "date":"b"})"},
        FailureCase{"ByteOrderMark", "\xEF\xBB\xBF{}"},
        FailureCase{"ControlCharacterInText", "{\"title\":\"a\x01\"}"},
        FailureCase{"MalformedUnknownValue", R"({"x":[1,],"title":"a"})"},
        FailureCase{"Array", R"([{"title":"a"}])"}, FailureCase{"String", R"("title")"},
        FailureCase{"Number", "1"}, FailureCase{"True", "true"}, FailureCase{"False", "false"},
        FailureCase{"IdFraction", R"({"id":1.5})"}, FailureCase{"IdZeroFraction", R"({"id":1.0})"},
        FailureCase{"IdExponent", R"({"id":1e3})"}, FailureCase{"IdCapitalExponent", R"({"id":1E3})"},
        FailureCase{"IdString", R"({"id":"1"})"}, FailureCase{"IdTrue", R"({"id":true})"},
        FailureCase{"IdFalse", R"({"id":false})"}, FailureCase{"IdObject", R"({"id":{}})"},
        FailureCase{"IdArray", R"({"id":[]})"},
        FailureCase{"IdAboveMax", R"({"id":9223372036854775808})"},
        FailureCase{"IdBelowMin", R"({"id":-9223372036854775809})"},
        FailureCase{"IdFarOutOfRange", R"({"id":184467440737095516160})"},
        FailureCase{"TitleNumber", R"({"title":1})"}, FailureCase{"TitleFalse", R"({"title":false})"},
        FailureCase{"TitleTrue", R"({"title":true})"}, FailureCase{"TitleObject", R"({"title":{}})"},
        FailureCase{"TitleArray", R"({"title":["a"]})"},
        FailureCase{"DateNumberInCapitals", R"({"DATE":20240305})"},
        FailureCase{"WrongTypeAfterValidMembers", R"({"title":"a","id":1,"location":2})"}),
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
  EXPECT_NE(Decode(R"({"x":)" + NestedArrays(10'000) + R"(,"title":"a"})", e), std::nullopt);
}

}  // namespace
