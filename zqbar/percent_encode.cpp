/*
 * Percent-encodes text byte by byte, keeping only the unreserved characters, so the result fits
 * inside one URL path segment or query value.
 */
#include "zqbar/percent_encode.h"

namespace zq::zqbar {

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes of 0x80 and above positive, so each UTF-8 byte yields a
  // valid pair of hexadecimal digits.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += char(c);
    } else {
      out += '%';
      // High nibble first, then low: a space, 0x20, becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace zq::zqbar
