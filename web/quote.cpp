#include "web/quote.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace web {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char kind, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xf]);
}

// Letters, marks, numbers, punctuation and symbols; spaces other than U+0020, format
// characters, private use and unassigned code points are not printable.
bool IsPrintable(UChar32 c) {
  constexpr std::uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return c == ' ' || (U_GET_GC_MASK(c) & kPrintable) != 0;
}

void AppendControl(std::string& out, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '\a': letter = 'a'; break;
    case '\b': letter = 'b'; break;
    case '\f': letter = 'f'; break;
    case '\n': letter = 'n'; break;
    case '\r': letter = 'r'; break;
    case '\t': letter = 't'; break;
    case '\v': letter = 'v'; break;
    default: AppendHex(out, 'x', c, 2); return;
  }
  out.push_back('\\');
  out.push_back(letter);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    std::uint8_t byte = s[i];
    if (byte < 0x80) {
      ++i;
      if (byte == '"' || byte == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(byte));
      } else if (byte < 0x20 || byte == 0x7f) {
        AppendControl(out, byte);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      continue;
    }
    std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // The macro skips the longest ill-formed prefix at once; none of its bytes can begin
      // a valid sequence, so each of them is escaped on its own.
      for (std::size_t j = start; j < i; ++j) AppendHex(out, 'x', s[j], 2);
    } else if (IsPrintable(c)) {
      out.append(text.substr(start, i - start));
    } else if (c < 0x10000) {
      AppendHex(out, 'u', static_cast<std::uint32_t>(c), 4);
    } else {
      AppendHex(out, 'U', static_cast<std::uint32_t>(c), 8);
    }
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendEscaped(out, text);
  out.push_back('"');
}

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

}  // namespace web
