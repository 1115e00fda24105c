#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/decode.h"
#include "json/writer.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesTheExpectedEscapes) {
  std::string out;
  json::AppendEscaped(out, GetParam().text);
  EXPECT_EQ(out, GetParam().escaped);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    testing::Values(
        EscapeCase{"Plain", "Fiesta en la plaza", "Fiesta en la plaza"},
        EscapeCase{"Empty", "", ""},
        EscapeCase{"QuoteAndBackslash", R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
        EscapeCase{"ShortControlEscapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
        EscapeCase{"OtherControlsAsLowerHex", "\0\x01\x0b\x1a\x1f"sv,
                   R"(\u0000\u0001\u000b\u001a\u001f)"},
        EscapeCase{"HtmlCharacters", "<a href='x'>&</a>",
                   R"(\u003ca href='x'\u003e\u0026\u003c/a\u003e)"},
        EscapeCase{"SlashAndDelAreRaw", "/\x7f", "/\x7f"},
        EscapeCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
        EscapeCase{"NeighboursOfTheSeparatorsAreRaw", "\u2027\u202a", "\u2027\u202a"},
        EscapeCase{"AccentsAndEmojiRaw", "café 😀 \uFFFD \U0010FFFF", "café 😀 \uFFFD \U0010FFFF"},
        EscapeCase{"LoneContinuationByte", "a\x80z", R"(a\ufffdz)"},
        EscapeCase{"BytesNeverInUtf8", "\xfe\xff\xc0\xc1\xf5", R"(\ufffd\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"OverlongTwoBytes", "\xc0\x80", R"(\ufffd\ufffd)"},
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
        EscapeCase{"OverlongFourBytes", "\xf0\x8f\xbf\xbf", R"(\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"EncodedSurrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
        EscapeCase{"AboveU10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"TruncatedAtEnd", "ok\xe2\x82", R"(ok\ufffd\ufffd)"},
        EscapeCase{"TruncatedBeforeAscii", "\xf0\x9f\x98<", R"(\ufffd\ufffd\ufffd\u003c)"},
        EscapeCase{"TruncatedBeforeValidSequence", "\xe2\xc3\xa9", "\\ufffd\xc3\xa9"},
        EscapeCase{"InvalidThenSeparator", "\xff\u2028", R"(\ufffd\u2028)"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Every single byte, written and read back, is itself when ASCII and U+FFFD otherwise: a
// wrong entry in the escape table shows up as malformed output or a changed text.
TEST(EscapeTest, EverySingleByteSurvivesARoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    json::Writer writer;
    writer.BeginObject();
    writer.Key("title");
    writer.String(text);
    writer.EndObject();

    std::string decoded;
    const json::Field fields[] = {{"title", &decoded}};
    ASSERT_EQ(json::DecodeInto(writer.text(), fields), std::nullopt) << writer.text();
    EXPECT_EQ(decoded, byte < 0x80 ? text : "\uFFFD");
  }
}

TEST(WriterTest, PlacesCommasInNestedContainers) {
  json::Writer writer;
  writer.BeginArray();
  for (int id : {1, 2}) {
    writer.BeginObject();
    writer.Key("id");
    writer.Int(id);
    writer.Key("tags");
    writer.BeginArray();
    writer.EndArray();
    writer.Key("place");
    writer.BeginObject();
    writer.EndObject();
    writer.Key("note");
    writer.Null();
    writer.EndObject();
  }
  writer.String("end");
  writer.EndArray();
  // A plain value after a closed object still takes a comma, and the empty [] and {} get none
  // inside.
  EXPECT_EQ(writer.text(),
            R"([{"id":1,"tags":[],"place":{},"note":null},)"
            R"({"id":2,"tags":[],"place":{},"note":null},"end"])");
}

TEST(WriterTest, WritesIntegersWithAllTheirDigits) {
  json::Writer writer;
  writer.BeginArray();
  writer.Int(0);
  writer.Int(-1);
  writer.Int(9007199254740993);  // 2^53 + 1: must not pass through a double
  writer.Int(INT64_MAX);
  writer.Int(INT64_MIN);
  writer.EndArray();
  EXPECT_EQ(writer.text(),
            "[0,-1,9007199254740993,9223372036854775807,-9223372036854775808]");
}

TEST(WriterTest, EscapesKeysLikeTexts) {
  json::Writer writer;
  writer.BeginObject();
  writer.Key("a<b");
  writer.String("\x01");
  writer.EndObject();
  EXPECT_EQ(writer.text(), R"({"a\u003cb":"\u0001"})");
}

TEST(ReplyObjectTest, WritesOneCompactMember) {
  const std::string reply = json::ReplyObject("error", "Datos inválidos");
  // á stays as two raw UTF-8 bytes and no spaces are written. One brace, 7 bytes for "error", the
  // colon, 2 quotes, 16 bytes for the 15-character text and the closing brace make 28.
  EXPECT_EQ(reply, "{\"error\":\"Datos inv\xc3\xa1lidos\"}");
  EXPECT_EQ(reply.size(), 28u);
  EXPECT_EQ(json::ReplyObject("message", "Evento creado correctamente").size(), 41u);
  EXPECT_EQ(json::ReplyObject("error", "No se pudo crear el evento").size(), 38u);
  EXPECT_EQ(json::ReplyObject("error", "Error al obtener eventos").size(), 36u);
}

}  // namespace
