/*
 * Holds the decoder's shared request bodies, each success case paired with the record it must
 * produce. Each body is read through Decode, which binds five keys to an EventRecord's members and
 * returns no value on success. The decoder writes only the fields a body sets, so every expected
 * record is a default record with just those fields changed. The test file runs both tables
 * through parameterised suites.
 */
#pragma once
// The request bodies of the decoder's unit tests, one table of bodies that decode and one of
// bodies that fail: the tests check them, and the JSON fuzz target starts from the same
// bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"

namespace json_cases {

using namespace std::string_literals;

// The record a request body fills.
struct EventRecord {
  // Every field defaults to zero or empty, so an expected record names only the fields a body
  // sets, and the defaulted == lets the tests compare whole records.
  std::int64_t id = 0;
  std::string title{}, description{}, location{}, date{};

  bool operator==(const EventRecord&) const = default;
};

// Returns no value on success and otherwise whatever DecodeInto reports; the cases require that
// fields the body leaves out, or sets to null, keep what e held before the call.
inline std::optional<std::string> Decode(std::string_view body, EventRecord& e) {
  // Each entry pairs a key with a member's address; the cases below require a match either exactly
  // or after case folding, so Title, DATE or lOcAtIoN land here too.
  const json::Field fields[] = {{"id", &e.id},
                                {"title", &e.title},
                                {"description", &e.description},
                                {"location", &e.location},
                                {"date", &e.date}};
  return json::DecodeInto(body, fields);
}

inline EventRecord Titled(std::string title) { return {.title = std::move(title)}; }

struct DecodeCase {
  // Also becomes the test's name through the suite's name generator, so it must be unique and made
  // only of letters, digits and underscores.
  const char* name;
  // A view, not a copy: every body here is a string literal and outlives the vector, while a body
  // built at run time would dangle.
  std::string_view body;
  EventRecord expected;
};

// Built anew on each call. A repeated key keeps its last non-null value, and id takes the full
// int64 range, with -0 giving 0. Each unpaired surrogate escape and each malformed byte becomes
// its own U+FFFD. In InvalidBytesReplacedOneEach the bytes ff, c0, 80, e2 and 82 give five
// replacements before the '!'. EscapedNul needs the "s literal so the zero byte stays inside the
// std::string.
inline std::vector<DecodeCase> DecodedBodies() {
  return {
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
    DecodeCase{"RawUtf8Kept", R"({"title":"😀 é <b>&amp;</b>"})", Titled("😀 é <b>&amp;</b>")}};
}

// Only a non-empty result from Decode is checked, so the state of the record after a failure is
// not fixed by these cases.
struct FailureCase {
  const char* name;
  std::string_view body;
};

// Besides malformed JSON, some well-formed bodies must fail. A top-level array, string, number or
// boolean fails, while only an object or null is accepted. An id fails unless it is a plain
// integer in int64 range, so even 1.0 and 1e3 fail. A text field fails if given any non-string. A
// malformed value under an unknown key fails too, since skipped values are still checked.
inline std::vector<FailureCase> FailingBodies() {
  return {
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
    FailureCase{"WrongTypeAfterValidMembers", R"({"title":"a","id":1,"location":2})"}};
}

}  // namespace json_cases
