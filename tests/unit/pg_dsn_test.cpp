/*
 * Checks ParseDsn, which splits a key=value connection string into pairs kept in order, duplicates
 * included, or reports an error.
 */
#include <gtest/gtest.h>

#include "pg/dsn.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Blanks around = are skipped, quotes allow blanks, and a backslash escapes the next character
// inside or outside quotes. A value runs to the next blank, so a= b=c gives a the value b=c.
TEST(ParseDsn, FollowsTheKeyValueRules) {
  struct Case {
    const char* text;
    Pairs pairs;
  } cases[] = {
      {"host=db user=postgres dbname=tarvelin_db sslmode=disable",
       {{"host", "db"}, {"user", "postgres"}, {"dbname", "tarvelin_db"}, {"sslmode", "disable"}}},
      {"", {}},
      {"  \t\n ", {}},
      {"a = b\tc= d  e =f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"a='x y' b='it\\'s' c='back\\\\slash'", {{"a", "x y"}, {"b", "it's"}, {"c", "back\\slash"}}},
      {"a='' b=", {{"a", ""}, {"b", ""}}},
      {"a=x\\ y b=\\'q", {{"a", "x y"}, {"b", "'q"}}},
      {"a=1 a=2", {{"a", "1"}, {"a", "2"}}},
      {"a=x=y", {{"a", "x=y"}}},
      {"a= b=c", {{"a", "b=c"}}},  // blanks after "=" are skipped before the value
      {"password='p w\"d'", {{"password", "p w\"d"}}},
  };
  for (const Case& c : cases) {
    pg::DsnParse parsed = pg::ParseDsn(c.text);
    EXPECT_FALSE(parsed.error) << c.text << ": " << *parsed.error;
    EXPECT_EQ(parsed.pairs, c.pairs) << c.text;
  }
}

// Refused: a key without =, a key with no value pair after it, an unclosed quote, and a closing
// quote that is escaped.
TEST(ParseDsn, RefusesMalformedStrings) {
  for (const char* text : {"host", "host db", "a=1 b", "a='open", "a='ends with escape\\'"}) {
    EXPECT_TRUE(pg::ParseDsn(text).error) << text;
  }
}

}  // namespace
