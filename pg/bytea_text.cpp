/*
 * Writes each byte as two hex digits, high nibble first, after the prefix; for example, bytes 0x01
 * 0xab give \x01ab.
 */
#include "pg/bytea_text.h"

namespace pg {

std::string ByteaHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + 2 * bytes.size());
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace pg
