/*
 * Draws 16 bytes from OpenSSL's secure generator, stamps the version-4 and variant bits, and
 * spells them as 32 lowercase hex digits.
 */
#include "util/uuid.h"

#include <openssl/rand.h>

#include "util/log.h"

namespace zq {

std::string UUIDHex() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) Fatalf("fatal: no secure random source");
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0xbf) | 0x80;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0f]);
  }
  return out;
}

}  // namespace zq
