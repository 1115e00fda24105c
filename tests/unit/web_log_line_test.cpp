/*
 * Checks web::RequestLogLine, which writes one request as a line: a prefix, base's dashed local
 * stamp, then status, latency, client address, method and the quoted path with query, padded to
 * fixed widths and separated by bars, followed by one line per private error. Get supplies a
 * baseline that each test changes in a few fields, and Fields strips prefix and stamp so
 * expectations see only the columns. Also checks the colour pickers StatusColour and MethodColour,
 * and UseColour, which decides from the terminal setting and whether the output is a terminal.
 */
#include "web/log_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/output.h"

namespace {

using namespace std::chrono_literals;
using web::ErrorKind;
using web::LogLineFields;
using web::RecordedError;

// 2023-11-14 22:13:20 UTC; the stamp itself is base's format, in whatever zone the test
// runs in.
const std::chrono::system_clock::time_point kTime{1'700'000'000s};

// Baseline: a 1500 ns latency, written "1.5µs", and no colour, query or errors.
LogLineFields Get() {
  LogLineFields f;
  f.time = kTime;
  f.latency = 1500ns;
  f.status = 200;
  f.method = "GET";
  f.client_ip = "127.0.0.1";
  f.path = "/events";
  return f;
}

// Built with the same base function the line uses, so the expectations hold in any time zone.
std::string Head() { return std::string(web::kRequestLogPrefix) + base::LocalStampDashed(kTime); }

// The line after its prefix and stamp.
std::string Fields(const LogLineFields& f) {
  // A non-fatal check: on a mismatch the test goes on with the stripped rest, which then differs
  // as well.
  std::string line = web::RequestLogLine(f);
  std::string head = Head();
  EXPECT_EQ(line.substr(0, head.size()), head);
  return line.substr(head.size());
}

TEST(RequestLogLineTest, PlainLineWidthsCountCharactersNotBytes) {
  // "1.5µs" is five characters in six bytes: eight blanks fill its 13 columns.
  EXPECT_EQ(web::RequestLogLine(Get()),
            Head() + " | 200 |         1.5\u00b5s |       127.0.0.1 | GET      \"/events\"\n");
}

// With colour, the status and method cells each get their code before and a reset after, in place
// of the blank that otherwise follows the bar; the method keeps its padding inside the colour.
TEST(RequestLogLineTest, ColouredLineWrapsStatusAndMethod) {
  LogLineFields f = Get();
  f.colour = true;
  f.method = "POST";
  f.status = 201;
  EXPECT_EQ(web::RequestLogLine(f),
            Head() +
                " |\x1b[97;42m 201 \x1b[0m|         1.5\u00b5s |       127.0.0.1 |"
                "\x1b[97;46m POST    \x1b[0m \"/events\"\n");
}

// MethodColour returns the reset code for a method it does not know, so the method cell still
// opens with a code and closes with a reset, while 418 gets the colour of its hundred.
TEST(RequestLogLineTest, ColouredUnknownMethodStillGetsTwoResets) {
  LogLineFields f = Get();
  f.colour = true;
  f.method = "BREW";
  f.status = 418;
  EXPECT_EQ(Fields(f),
            " |\x1b[90;43m 418 \x1b[0m|         1.5\u00b5s |       127.0.0.1 |"
            "\x1b[0m BREW    \x1b[0m \"/events\"\n");
}

// change edits the baseline copy; fields is the expected text after prefix and stamp.
struct FieldCase {
  const char* name;
  void (*change)(LogLineFields&);
  const char* fields;
};

// Each row changes one field so a failure names the column at fault.
class RequestLogFieldsTest : public testing::TestWithParam<FieldCase> {};

TEST_P(RequestLogFieldsTest, WritesTheFields) {
  LogLineFields f = Get();
  GetParam().change(f);
  EXPECT_EQ(Fields(f), GetParam().fields);
}

// Worked widths: the latency column is 13 wide and right-aligned, so "12.345678912s" fills it with
// only the separating blanks, and the client column is 15 wide, so an empty address is 15 blanks
// between them; wider values are written whole and push later columns right. The query follows a
// question mark inside the same quotes, escaped like the path.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestLogFieldsTest,
    testing::Values(
        FieldCase{"LongMethodWrittenWhole", [](LogLineFields& f) { f.method = "PROPPATCH"; },
                  " | 200 |         1.5\u00b5s |       127.0.0.1 | PROPPATCH  \"/events\"\n"},
        FieldCase{"LongClientWrittenWhole", [](LogLineFields& f) { f.client_ip = "2001:db8::ff00:42:8329"; },
                  " | 200 |         1.5\u00b5s | 2001:db8::ff00:42:8329 | GET      \"/events\"\n"},
        FieldCase{"EmptyClientIsBlanks", [](LogLineFields& f) { f.client_ip = ""; },
                  " | 200 |         1.5\u00b5s |                 | GET      \"/events\"\n"},
        FieldCase{"StatusOfFourDigits", [](LogLineFields& f) { f.status = 1000; },
                  " | 1000 |         1.5\u00b5s |       127.0.0.1 | GET      \"/events\"\n"},
        FieldCase{"QueryAfterQuestionMark", [](LogLineFields& f) { f.raw_query = "a=1"; },
                  " | 200 |         1.5\u00b5s |       127.0.0.1 | GET      \"/events?a=1\"\n"},
        FieldCase{"QueryIsEscapedInsideTheSameQuotes", [](LogLineFields& f) { f.raw_query = "q=\"x\"\xff"; },
                  " | 200 |         1.5\u00b5s |       127.0.0.1 | GET      \"/events?q=\\\"x\\\"\\xff\"\n"},
        FieldCase{"PathIsEscaped", [](LogLineFields& f) { f.path = "/a\nb"; },
                  " | 200 |         1.5\u00b5s |       127.0.0.1 | GET      \"/a\\nb\"\n"},
        FieldCase{"LatencyWiderThanColumn", [](LogLineFields& f) { f.latency = 1'234'567'891ns; },
                  " | 200 |  1.234567891s |       127.0.0.1 | GET      \"/events\"\n"},
        FieldCase{"LatencyFullyWide", [](LogLineFields& f) { f.latency = 12'345'678'912ns; },
                  " | 200 | 12.345678912s |       127.0.0.1 | GET      \"/events\"\n"},
        // Above 60 s the latency loses its fraction; up to 60 s it is written as measured.
        FieldCase{"Latency59_9s", [](LogLineFields& f) { f.latency = 59'900ms; },
                  " | 200 |         59.9s |       127.0.0.1 | GET      \"/events\"\n"},
        FieldCase{"Latency60sExactly", [](LogLineFields& f) { f.latency = 60s; },
                  " | 200 |          1m0s |       127.0.0.1 | GET      \"/events\"\n"},
        FieldCase{"Latency60_5sCut", [](LogLineFields& f) { f.latency = 60'500ms; },
                  " | 200 |          1m0s |       127.0.0.1 | GET      \"/events\"\n"},
        FieldCase{"Latency61_9sCut", [](LogLineFields& f) { f.latency = 61'900ms; },
                  " | 200 |          1m1s |       127.0.0.1 | GET      \"/events\"\n"},
        FieldCase{"LatencyZero", [](LogLineFields& f) { f.latency = 0ns; },
                  " | 200 |            0s |       127.0.0.1 | GET      \"/events\"\n"}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// Only Private errors are printed; Bind and Public are skipped, and the number counts printed
// errors only, two digits with a leading zero, so the fourth entry is #02. A meta value goes on
// its own line after its error.
TEST(RequestLogLineTest, PrintsOnlyPrivateErrorsNumberedAmongThemselves) {
  std::vector<RecordedError> errors = {
      {ErrorKind::Bind, "invalid character", std::nullopt},
      {ErrorKind::Private, "write: broken pipe", std::nullopt},
      {ErrorKind::Public, "not shown", std::nullopt},
      {ErrorKind::Private, "second", std::string("{\"k\":1}")},
  };
  LogLineFields f = Get();
  f.errors = errors;
  EXPECT_EQ(Fields(f),
            " | 200 |         1.5\u00b5s |       127.0.0.1 | GET      \"/events\"\n"
            "Error #01: write: broken pipe\n"
            "Error #02: second\n"
            "     Meta: {\"k\":1}\n");
}

// A 400 with only a bind error still ends after the main line.
TEST(RequestLogLineTest, BindErrorsAloneAddNoLine) {
  std::vector<RecordedError> errors = {{ErrorKind::Bind, "EOF", std::nullopt}};
  LogLineFields f = Get();
  f.status = 400;
  f.method = "POST";
  f.errors = errors;
  EXPECT_EQ(Fields(f), " | 400 |         1.5\u00b5s |       127.0.0.1 | POST     \"/events\"\n");
}

TEST(RequestLogLineTest, StampChangesWithTheSecond) {
  // The stamp is cached per second: a later second must not reuse the earlier text.
  LogLineFields f = Get();
  std::string first = web::RequestLogLine(f);
  f.time = kTime + 1s;
  std::string second = web::RequestLogLine(f);
  EXPECT_NE(first, second);
  // The stamp starts right after the prefix and is 21 characters long.
  EXPECT_EQ(second.substr(web::kRequestLogPrefix.size(), 21), base::LocalStampDashed(kTime + 1s));
  // kTime plus 1.5 s falls in the same second as kTime plus 1 s, so the line is identical to the
  // previous one.
  f.time = kTime + 1500ms;
  EXPECT_EQ(web::RequestLogLine(f), second);
}

struct ColourCase {
  int status;
  const char* colour;
};

// Status colour goes by hundreds: below 100 and from 500 up share one code, the 100s and 300s
// share another, and each class is checked at both its ends.
class StatusColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(StatusColourTest, PicksByClass) { EXPECT_EQ(web::StatusColour(GetParam().status), GetParam().colour); }

INSTANTIATE_TEST_SUITE_P(Table, StatusColourTest,
                         testing::Values(ColourCase{0, "\x1b[97;41m"}, ColourCase{99, "\x1b[97;41m"},
                                         ColourCase{100, "\x1b[90;47m"}, ColourCase{199, "\x1b[90;47m"},
                                         ColourCase{200, "\x1b[97;42m"}, ColourCase{299, "\x1b[97;42m"},
                                         ColourCase{300, "\x1b[90;47m"}, ColourCase{399, "\x1b[90;47m"},
                                         ColourCase{400, "\x1b[90;43m"}, ColourCase{499, "\x1b[90;43m"},
                                         ColourCase{500, "\x1b[97;41m"}, ColourCase{600, "\x1b[97;41m"}));

struct MethodColourCase {
  const char* method;
  const char* colour;
};

class MethodColourTest : public testing::TestWithParam<MethodColourCase> {};

// Matching is exact and case-sensitive: "get", an unknown method and the empty string all get the
// reset code.
TEST_P(MethodColourTest, PicksByExactMethod) {
  EXPECT_EQ(web::MethodColour(GetParam().method), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Table, MethodColourTest,
                         testing::Values(MethodColourCase{"GET", "\x1b[97;44m"},
                                         MethodColourCase{"POST", "\x1b[97;46m"},
                                         MethodColourCase{"PUT", "\x1b[90;43m"},
                                         MethodColourCase{"DELETE", "\x1b[97;41m"},
                                         MethodColourCase{"PATCH", "\x1b[97;42m"},
                                         MethodColourCase{"HEAD", "\x1b[97;45m"},
                                         MethodColourCase{"OPTIONS", "\x1b[90;47m"},
                                         MethodColourCase{"get", "\x1b[0m"},
                                         MethodColourCase{"CONNECT", "\x1b[0m"},
                                         MethodColourCase{"", "\x1b[0m"}));

struct UseColourCase {
  std::optional<std::string_view> term;
  bool terminal;
  bool colour;
};

class UseColourTest : public testing::TestWithParam<UseColourCase> {};

// Colour is chosen only when the output is a terminal and the terminal setting is not exactly
// "dumb"; an unset, empty or differently spelt value still allows it.
TEST_P(UseColourTest, Decides) {
  EXPECT_EQ(web::UseColour(GetParam().term, GetParam().terminal), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Table, UseColourTest,
                         testing::Values(UseColourCase{std::nullopt, true, true},
                                         UseColourCase{"xterm-256color", true, true},
                                         UseColourCase{"", true, true},
                                         UseColourCase{"Dumb", true, true},
                                         UseColourCase{"dumb ", true, true},
                                         UseColourCase{"dumb", true, false},
                                         UseColourCase{std::nullopt, false, false},
                                         UseColourCase{"xterm", false, false},
                                         UseColourCase{"dumb", false, false}));

}  // namespace
