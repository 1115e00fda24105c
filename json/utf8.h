#pragma once
// UTF-8 reading shared by the reply writer and the body decoder. Both replace every byte
// that does not belong to a valid sequence by U+FFFD, one replacement per byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace json {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // 0: the byte at that position starts no valid sequence
};

// The code point whose encoding starts at bytes[pos]. Overlong forms, encoded surrogates,
// values above U+10FFFF and sequences cut short give length 0.
CodePoint NextCodePoint(std::string_view bytes, std::size_t pos);

void AppendUtf8(std::string& out, char32_t code_point);

// Appends bytes, with U+FFFD in place of each byte that is not part of valid UTF-8.
void AppendRepairedUtf8(std::string& out, std::string_view bytes);

}  // namespace json
