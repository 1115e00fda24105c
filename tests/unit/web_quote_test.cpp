#include "web/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  const char* name;
  // Held as std::string so an input can carry an embedded NUL byte, which a const char* would cut
  // short.
  std::string in;
  std::string out;
};

class QuotedTest : public testing::TestWithParam<QuoteCase> {};

// Each case compares the whole result, quotes included, so an empty input must give two quote
// characters.
TEST_P(QuotedTest, EscapesWhatCannotBeShown) { EXPECT_EQ(web::Quoted(GetParam().in), GetParam().out); }

// AppendQuoted adds to the end of the buffer rather than replacing it, so the prefix must survive.
TEST(AppendQuotedTest, KeepsWhatIsAlreadyInTheBuffer) {
  std::string out = "path ";
  web::AppendQuoted(out, "/a b");
  EXPECT_EQ(out, "path \"/a b\"");
}

using namespace std::string_literals;

// The name callback turns each case name into the test suffix, so names must stay unique and made
// only of letters, digits and underscores. The "s" suffix on the NUL case keeps the byte after the
// NUL. Literals are split where a hex escape is followed by a hex-digit letter, because a C++ hex
// escape swallows every following hex digit. In BadByteThenValidChar only the first byte is
// escaped and decoding resumes at the next byte, and in TruncatedBeforeAscii the plain letter
// after the cut sequence is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, QuotedTest,
    testing::Values(
        QuoteCase{"Empty", "", R"("")"},
        QuoteCase{"PlainPath", "/events", R"("/events")"},
        QuoteCase{"AsciiSpaceKept", "/a b", R"("/a b")"},
        QuoteCase{"QuoteAndBackslash", R"(/a"b\c)", R"("/a\"b\\c")"},
        QuoteCase{"LetterEscapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        QuoteCase{"NulByte", "a\0b"s, R"("a\x00b")"},
        QuoteCase{"OtherControlBytes", "\x1b\x1f\x7f", R"("\x1b\x1f\x7f")"},
        QuoteCase{"LoneByteFF", "/\xff/", R"("/\xff/")"},
        QuoteCase{"LoneContinuation", "\x80", R"("\x80")"},
        QuoteCase{"TruncatedAtEnd", "a\xc3", R"("a\xc3")"},
        QuoteCase{"TruncatedBeforeAscii", "\xe2\x82z", R"("\xe2\x82z")"},
        QuoteCase{"Overlong", "\xc0\xaf", R"("\xc0\xaf")"},
        QuoteCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        QuoteCase{"AboveUnicodeRange", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        QuoteCase{"BadByteThenValidChar", "\xff\xc3\xa9", "\"\\xff\xc3\xa9\""},
        QuoteCase{"AccentKept", "/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
        QuoteCase{"CjkKept", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        QuoteCase{"CombiningMarkKept", "e\xcc\x81", "\"e\xcc\x81\""},
        QuoteCase{"EmojiKept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"C1Control", "\xc2\x85", R"("\u0085")"},
        QuoteCase{"NoBreakSpace", "a\xc2\xa0" "b", R"("a\u00a0b")"},
        QuoteCase{"IdeographicSpace", "\xe3\x80\x80", R"("\u3000")"},
        QuoteCase{"ZeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
        QuoteCase{"LineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
        QuoteCase{"ParagraphSeparator", "\xe2\x80\xa9", R"("\u2029")"},
        QuoteCase{"ByteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
        QuoteCase{"PrivateUse", "\xee\x80\x80", R"("\ue000")"},
        QuoteCase{"FormatAboveBmp", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        QuoteCase{"PrivateUseAboveBmp", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
        QuoteCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

}  // namespace
