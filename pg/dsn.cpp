/*
 * Splits a key=value connection string into ordered pairs in one left-to-right scan over a single
 * index. Each round skips blanks, reads a key up to a blank or '=', requires the '=', then reads a
 * quoted or bare value. The first malformed pair stops the scan and sets error; pairs read before
 * it stay in the result.
 */
#include "pg/dsn.h"

namespace pg {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

DsnParse ParseDsn(std::string_view text) {
  DsnParse out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_spaces = [&] {
    while (i < n && IsSpace(text[i])) ++i;
  };
  for (;;) {
    skip_spaces();
    if (i == n) return out;
    std::string key;
    while (i < n && !IsSpace(text[i]) && text[i] != '=') key += text[i++];
    skip_spaces();
    // An empty key is accepted: "=x" yields the pair ("", "x"). A key with no '=' after it, such
    // as a lone "host", sets the error.
    if (i == n || text[i] != '=') {
      out.error = "missing \"=\" after \"" + key + "\" in connection info string";
      return out;
    }
    ++i;
    skip_spaces();
    std::string value;
    if (i < n && text[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = text[i++];
        if (c == '\\' && i < n) {
          value += text[i++];
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) {
        out.error = "unterminated quoted string in connection info string";
        return out;
      }
    } else {
      while (i < n && !IsSpace(text[i])) {
        char c = text[i++];
        if (c == '\\' && i < n) c = text[i++];
        value += c;
      }
    }
    out.pairs.emplace_back(std::move(key), std::move(value));
  }
}

}  // namespace pg
