// Path cleaning and the trailing-slash redirect: the Location a client is sent to, the
// status, and the short link body of a GET.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "web/redirect.h"

namespace {

struct CleanCase {
  std::string in;
  std::string out;
};

class CleanPathTable : public testing::TestWithParam<CleanCase> {};

// The second check runs the expected output through again and requires it unchanged.
TEST_P(CleanPathTable, ResolvesLexically) {
  EXPECT_EQ(web::CleanPath(GetParam().in), GetParam().out) << "in: " << GetParam().in;
  // Cleaning is idempotent.
  EXPECT_EQ(web::CleanPath(GetParam().out), GetParam().out);
}

// The rules these cases show are the following. Empty becomes ".", repeated slashes collapse, and
// a trailing slash goes except on "/". A "." element is removed, and ".." removes the element
// before it. ".." is dropped at the root but kept at the start of a relative path. Names that only
// contain dots, and non-ASCII bytes, pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanPathTable,
    testing::Values(
        CleanCase{"", "."}, CleanCase{".", "."}, CleanCase{"./", "."}, CleanCase{"..", ".."},
        CleanCase{"../", ".."}, CleanCase{"../..", "../.."}, CleanCase{"../../abc", "../../abc"},
        CleanCase{"abc", "abc"}, CleanCase{"abc/def", "abc/def"}, CleanCase{"abc/", "abc"},
        CleanCase{"/", "/"}, CleanCase{"//", "/"}, CleanCase{"/abc/", "/abc"},
        CleanCase{"/events/", "/events"}, CleanCase{"//abc", "/abc"}, CleanCase{"///abc", "/abc"},
        CleanCase{"//abc//", "/abc"}, CleanCase{"abc//def//ghi", "abc/def/ghi"},
        CleanCase{"abc/./def", "abc/def"}, CleanCase{"/./abc/def", "/abc/def"},
        CleanCase{"abc/.", "abc"}, CleanCase{"abc/def/ghi/../jkl", "abc/def/jkl"},
        CleanCase{"abc/def/../ghi/../jkl", "abc/jkl"}, CleanCase{"abc/def/..", "abc"},
        CleanCase{"abc/def/../..", "."}, CleanCase{"/abc/def/../..", "/"},
        CleanCase{"abc/def/../../..", ".."}, CleanCase{"/abc/def/../../..", "/"},
        CleanCase{"/..", "/"}, CleanCase{"/../abc", "/abc"},
        CleanCase{"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
        CleanCase{"abc/./../def", "def"}, CleanCase{"abc//./../def", "def"},
        CleanCase{"abc/../../././../def", "../../def"}, CleanCase{"...", "..."},
        CleanCase{"/.../a/..b/c..", "/.../a/..b/c.."}, CleanCase{"/a b/\xc3\xa9/", "/a b/\xc3\xa9"}));

struct RedirectCase {
  const char* name;
  std::string method;
  std::string path;
  std::string query;
  std::optional<std::string> prefix;
  int status;
  std::string location;
};

class Redirect : public testing::TestWithParam<RedirectCase> {};

TEST_P(Redirect, Location) {
  const auto& c = GetParam();
  std::optional<std::string_view> prefix;
  // The string_view points into the test case's own string, which outlives the call.
  if (c.prefix) prefix = *c.prefix;
  web::RedirectReply r = web::TrailingSlashRedirect(c.method, c.path, c.query, prefix);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.location, c.location);
}

// Only the exact method "GET" gives 301, and any other, lowercase "get" included, gives 307. The
// query is appended unchanged except that non-ASCII bytes become lowercase percent escapes. The
// prefix is cleaned before characters are filtered: "/api/../v1/./x" gives "/v1/x", while
// filtering dots first would have left "/api/v1/x". Filtering then drops dots, blanks, underscores
// and non-ASCII bytes. A prefix that cleans to "", "." or "/" adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redirect,
    testing::Values(
        RedirectCase{"Get", "GET", "/events/", "", std::nullopt, 301, "/events"},
        RedirectCase{"Post", "POST", "/events/", "", std::nullopt, 307, "/events"},
        RedirectCase{"OnlyExactGetIs301", "get", "/events/", "", std::nullopt, 307, "/events"},
        RedirectCase{"QueryKept", "GET", "/events/", "a=1", std::nullopt, 301, "/events?a=1"},
        RedirectCase{"QueryKeptOnPost", "POST", "/events/", "a=1&b=2", std::nullopt, 307, "/events?a=1&b=2"},
        RedirectCase{"QueryNotCleaned", "GET", "/events/", "p=/a/../b//c", std::nullopt, 301, "/events?p=/a/../b//c"},
        RedirectCase{"QueryWithQuestionMark", "GET", "/events/", "a?b", std::nullopt, 301, "/events?a?b"},
        RedirectCase{"NonAsciiQueryEscaped", "GET", "/events/", "q=caf\xc3\xa9", std::nullopt, 301,
                     "/events?q=caf%c3%a9"},
        RedirectCase{"Prefix", "GET", "/events/", "", "/api", 301, "/api/events"},
        RedirectCase{"PrefixOnPost", "POST", "/events/", "", "/api", 307, "/api/events"},
        RedirectCase{"PrefixAndQuery", "GET", "/events/", "a=1", "/api", 301, "/api/events?a=1"},
        RedirectCase{"PrefixWithFinalSlash", "GET", "/events/", "", "/api/", 301, "/api/events"},
        RedirectCase{"PrefixWithDotsAndBlanks", "GET", "/events/", "", "/a.p i", 301, "/api/events"},
        RedirectCase{"PrefixKeepsDigitsAndHyphens", "GET", "/events/", "", "/v-2_x", 301, "/v-2x/events"},
        RedirectCase{"PrefixDotSegmentsResolved", "GET", "/events/", "", "/api/../v1/./x", 301, "/v1/x/events"},
        RedirectCase{"PrefixRepeatedSlashes", "GET", "/events/", "", "//api///v1//", 301, "/api/v1/events"},
        RedirectCase{"PrefixNonAsciiDropped", "GET", "/events/", "", "/\xc3\xbc" "ber", 301, "/ber/events"},
        RedirectCase{"PrefixOnlyRoot", "GET", "/events/", "", "/", 301, "/events"},
        RedirectCase{"PrefixEmpty", "GET", "/events/", "", "", 301, "/events"},
        RedirectCase{"PrefixDot", "GET", "/events/", "", ".", 301, "/events"},
        RedirectCase{"PrefixDotSlash", "GET", "/events/", "", "./", 301, "/events"},
        RedirectCase{"PrefixResolvingToDot", "GET", "/events/", "", "a/..", 301, "/events"}),
    [](const auto& info) { return std::string(info.param.name); });

// 42 bytes is nine for the opening tag start, seven for the path, two to close the tag, seventeen
// for the text, four for the end tag, one dot and two line feeds.
TEST(RedirectBody, GetCarriesThe42ByteLink) {
  web::RedirectReply r = web::TrailingSlashRedirect("GET", "/events/", "", std::nullopt);
  EXPECT_EQ(r.body, "<a href=\"/events\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(r.body.size(), 42u);
}

// Only GET gets a body; POST, even with a query, and PATCH get none.
TEST(RedirectBody, PostAndOtherMethodsHaveNone) {
  EXPECT_EQ(web::TrailingSlashRedirect("POST", "/events/", "a=1", std::nullopt).body, "");
  EXPECT_EQ(web::TrailingSlashRedirect("PATCH", "/events/", "", std::nullopt).body, "");
}

// The body escapes HTML characters as entities but keeps non-ASCII bytes raw. The Location does
// the reverse, keeping HTML characters and percent-escaping the non-ASCII bytes.
TEST(RedirectBody, LinkEscapesHtmlButNotNonAscii) {
  web::RedirectReply r =
      web::TrailingSlashRedirect("GET", "/events/", "a=<b>&c=\"d\"&e='f'&g=\xc3\xa9", std::nullopt);
  EXPECT_EQ(r.location, "/events?a=<b>&c=\"d\"&e='f'&g=%c3%a9");
  EXPECT_EQ(r.body,
            "<a href=\"/events?a=&lt;b&gt;&amp;c=&#34;d&#34;&amp;e=&#39;f&#39;&amp;g=\xc3\xa9\">"
            "Moved Permanently</a>.\n\n");
}

// new_path is the cleaned path alone, and target adds the query when one is present.
TEST(RedirectNotice, NamesTheNewPathAndTheTarget) {
  web::RedirectReply r = web::TrailingSlashRedirect("POST", "/events/", "a=1", std::nullopt);
  EXPECT_EQ(r.new_path, "/events");
  EXPECT_EQ(r.target, "/events?a=1");
  r = web::TrailingSlashRedirect("GET", "/events/", "", std::nullopt);
  EXPECT_EQ(r.new_path, "/events");
  EXPECT_EQ(r.target, "/events");
}

}  // namespace
