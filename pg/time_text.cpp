/*
 * Rewrites the server's ISO date and time text as RFC 3339, using a Cursor that consumes fixed
 * pieces left to right and backs out of a failed digit run. Each public function chains ReadDay,
 * ReadClock, ReadOffset and ReadEra in the order the server writes them. Any failed step returns
 * the input unchanged, and the infinities pass through as they are. Output is rebuilt from the
 * parsed numbers: years of at least four digits, two-digit fields, a trimmed fraction, and Z or a
 * signed hh:mm zone.
 */
#include "pg/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace pg {
namespace {

struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool Done() const { return i == s.size(); }
  bool Eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool EatText(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  // Exactly n digits when n > 0; one or more when n == 0.
  std::optional<long long> Digits(std::size_t n, std::string* raw = nullptr) {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && (n == 0 || i - start < n)) ++i;
    std::size_t len = i - start;
    // The 12-digit cap keeps atoll well within long long. A longer run fails, and the cursor
    // returns to where the run started.
    if (len == 0 || (n != 0 && len != n) || len > 12) {
      i = start;
      return std::nullopt;
    }
    if (raw) *raw = std::string(s.substr(start, len));
    return std::atoll(std::string(s.substr(start, len)).c_str());
  }
};

struct Clock {
  long long hour = 0, minute = 0, second = 0;
  std::string fraction;  // without trailing zeros
};

struct Offset {
  bool present = false;
  long long seconds = 0;  // east of UTC
};

std::string Two(long long v) { return fmt::format("{:02}", v); }

std::string Year(long long year) {
  char buf[32];
  if (year < 0) {
    // A negative year keeps at least four digits after the sign: -44 prints as "-0044".
    std::snprintf(buf, sizeof buf, "-%04lld", -year);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld", year);
  }
  return buf;
}

bool ReadClock(Cursor& c, Clock& clock) {
  auto h = c.Digits(2);
  if (!h || !c.Eat(':')) return false;
  auto m = c.Digits(2);
  if (!m || !c.Eat(':')) return false;
  auto sec = c.Digits(2);
  if (!sec) return false;
  clock.hour = *h;
  clock.minute = *m;
  clock.second = *sec;
  if (c.Eat('.')) {
    std::string raw;
    if (!c.Digits(0, &raw)) return false;
    while (!raw.empty() && raw.back() == '0') raw.pop_back();
    clock.fraction = raw;
  }
  return true;
}

// "+hh", "+hh:mm" or "+hh:mm:ss".
bool ReadOffset(Cursor& c, Offset& offset) {
  int sign;
  if (c.Eat('+')) {
    sign = 1;
  } else if (c.Eat('-')) {
    sign = -1;
  } else {
    // A missing sign means no offset, which is not an error; a sign not followed by two digits is.
    return true;
  }
  auto h = c.Digits(2);
  if (!h) return false;
  long long total = *h * 3600;
  if (c.Eat(':')) {
    auto m = c.Digits(2);
    if (!m) return false;
    total += *m * 60;
    if (c.Eat(':')) {
      auto s = c.Digits(2);
      if (!s) return false;
      total += *s;
    }
  }
  offset.present = true;
  offset.seconds = sign * total;
  return true;
}

// Z for a zero offset; otherwise whole minutes, as RFC 3339 has no seconds there (the
// seconds of old local-mean-time offsets are dropped, the sign taken from the minutes).
std::string Zone(const Offset& offset) {
  if (offset.seconds == 0) return "Z";
  // Seconds are truncated toward zero. For example, +00:09:21 is 561 seconds, which becomes 9
  // minutes and prints as "+00:09".
  long long minutes = offset.seconds / 60;
  long long a = minutes < 0 ? -minutes : minutes;
  return std::string(minutes < 0 ? "-" : "+") + Two(a / 60) + ":" + Two(a % 60);
}

std::string ClockText(const Clock& clock) {
  std::string out = Two(clock.hour) + ":" + Two(clock.minute) + ":" + Two(clock.second);
  if (!clock.fraction.empty()) out += "." + clock.fraction;
  return out;
}

struct Day {
  long long year = 0, month = 0, day = 0;
};

bool ReadDay(Cursor& c, Day& day) {
  // The year takes any run of digits up to 12, so years past 9999 still parse.
  auto y = c.Digits(0);
  if (!y || !c.Eat('-')) return false;
  auto m = c.Digits(2);
  if (!m || !c.Eat('-')) return false;
  auto d = c.Digits(2);
  if (!d) return false;
  day = Day{*y, *m, *d};
  return true;
}

// Years before Christ count astronomically: 1 BC is year 0.
bool ReadEra(Cursor& c, Day& day) {
  // This runs after the offset because the server writes " BC" last. A year of 44 followed by "
  // BC" becomes -43, and trailing text of any other kind fails the parse.
  if (c.EatText(" BC")) day.year = 1 - day.year;
  return c.Done();
}

std::string DayText(const Day& day) {
  return Year(day.year) + "-" + Two(day.month) + "-" + Two(day.day);
}

bool IsInfinity(std::string_view text) { return text == "infinity" || text == "-infinity"; }

}  // namespace

std::string DateText(std::string_view text) {
  if (IsInfinity(text)) return std::string(text);
  Cursor c{text};
  Day day;
  if (!ReadDay(c, day) || !ReadEra(c, day)) return std::string(text);
  return DayText(day) + "T00:00:00Z";
}

std::string TimestampText(std::string_view text) {
  if (IsInfinity(text)) return std::string(text);
  Cursor c{text};
  Day day;
  Clock clock;
  Offset offset;
  if (!ReadDay(c, day) || !c.Eat(' ') || !ReadClock(c, clock) || !ReadOffset(c, offset) ||
      !ReadEra(c, day)) {
    return std::string(text);
  }
  return DayText(day) + "T" + ClockText(clock) + Zone(offset);
}

std::string TimeOfDayText(std::string_view text) {
  Cursor c{text};
  Clock clock;
  Offset offset;
  if (!ReadClock(c, clock) || !ReadOffset(c, offset) || !c.Done()) return std::string(text);
  // The server allows 24:00:00, which is midnight of the next day.
  std::string day = "0000-01-01";
  // 24:00:00 becomes 00:00:00 on 0000-01-02. Any other time is anchored to 0000-01-01 so that it
  // carries a full date.
  if (clock.hour == 24) {
    clock.hour = 0;
    day = "0000-01-02";
  }
  return day + "T" + ClockText(clock) + Zone(offset);
}

}  // namespace pg
