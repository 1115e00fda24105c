/*
 * Decodes or skips a JSON string literal the scanner has already checked, so no bounds or syntax
 * checks are made. DecodeString copies plain runs through AppendRepairedUtf8, resolves escapes and
 * turns surrogate escapes into code points.
 */
#include "json/string_decode.h"

#include "json/utf8.h"

namespace json {
namespace {

// The scanner allows only hex digits here, so anything that is neither a decimal digit nor a-f is
// A-F.
char32_t HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<char32_t>(digit - '0');
  if (digit >= 'a' && digit <= 'f') return static_cast<char32_t>(digit - 'a' + 10);
  return static_cast<char32_t>(digit - 'A' + 10);
}

// The code unit of the \uXXXX escape whose backslash is at json[at].
char32_t CodeUnit(std::string_view json, std::size_t at) {
  char32_t unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) unit = unit * 16 + HexValue(json[k]);
  return unit;
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char SimpleEscape(char letter) {
  switch (letter) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return letter;  // " \ /
  }
}

}  // namespace

std::size_t DecodeString(std::string_view json, std::size_t quote, std::string& out) {
  std::size_t i = quote + 1;
  std::size_t run_start = i;
  for (;;) {
    const char c = json[i];
    if (c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Flushed before each escape or quote, so bad bytes in the run become one U+FFFD each.
    AppendRepairedUtf8(out, json.substr(run_start, i - run_start));
    if (c == '"') return i + 1;
    if (json[i + 1] != 'u') {
      out.push_back(SimpleEscape(json[i + 1]));
      i += 2;
    } else {
      char32_t code_point = CodeUnit(json, i);
      i += 6;
      if (IsHighSurrogate(code_point) && json.substr(i, 2) == "\\u" &&
          IsLowSurrogate(CodeUnit(json, i))) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (CodeUnit(json, i) - 0xDC00);
        i += 6;
      } else if (IsHighSurrogate(code_point) || IsLowSurrogate(code_point)) {
        // Left alone, the next escape is read on its own: "\ud800\ud800" is two U+FFFD.
        code_point = kReplacementCharacter;
      }
      AppendUtf8(out, code_point);
    }
    run_start = i;
  }
}

std::size_t SkipString(std::string_view json, std::size_t quote) {
  std::size_t i = quote + 1;
  while (json[i] != '"') i += json[i] == '\\' ? 2 : 1;
  return i + 1;
}

}  // namespace json
