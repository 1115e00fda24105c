#include "json/utf8.h"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

namespace json {

CodePoint NextCodePoint(std::string_view bytes, std::size_t pos) {
  // ICU's U8_NEXT applies the strict well-formedness table (no overlongs, surrogates or
  // values past U+10FFFF). On a bad sequence it skips the whole maximal subpart; callers
  // want one replacement per byte, so an error is reported as "no sequence here" and
  // the caller moves on by one byte.
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data() + pos);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - pos, 4));
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, length, c);
  if (c < 0) return {};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

void AppendUtf8(std::string& out, char32_t code_point) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(code_point));
  out.append(buffer, static_cast<std::size_t>(length));
}

// Not ICU's u_strFromUTF8WithSub: it gives one U+FFFD per maximal bad subpart
// ("\xe2\x82" becomes one), where each byte must become one.
void AppendRepairedUtf8(std::string& out, std::string_view bytes) {
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    CodePoint cp = NextCodePoint(bytes, i);
    if (cp.length != 0) {
      i += cp.length;
      continue;
    }
    out.append(bytes.substr(run_start, i - run_start));
    AppendUtf8(out, kReplacementCharacter);
    run_start = ++i;
  }
  out.append(bytes.substr(run_start));
}

}  // namespace json
