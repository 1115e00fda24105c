#include "json/key_match.h"

#include <unicode/uchar.h>

#include "json/utf8.h"

namespace json {
namespace {

// Simple case folding maps one code point to one code point, so equal keys have as many
// code points. ICU's u_foldCase with the default option is exactly that mapping (it leaves
// out the Turkic and the multi-character foldings). For our ASCII field keys it means:
// ASCII letters match without regard to case; U+017F LATIN SMALL LETTER LONG S folds to
// "s" and U+212A KELVIN SIGN to "k", so they match those letters; no other code point folds
// to an ASCII letter: U+0131 (dotless i) folds to itself, and U+0130 (I with dot) has only
// a full folding to "i" plus a combining dot, which simple folding does not use.
bool EqualUnderSimpleFolding(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const CodePoint x = NextCodePoint(a, i);
    const CodePoint y = NextCodePoint(b, j);
    if (x.length == 0 || y.length == 0) return false;
    if (u_foldCase(static_cast<UChar32>(x.value), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(y.value), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += x.length;
    j += y.length;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

const Field* FindField(std::string_view key, std::span<const Field> fields) {
  for (const Field& field : fields) {
    if (field.key == key) return &field;
  }
  for (const Field& field : fields) {
    if (EqualUnderSimpleFolding(key, field.key)) return &field;
  }
  return nullptr;
}

}  // namespace json
