#pragma once
#include <string>

namespace zq {
// A random version-4 UUID as 32 lowercase hexadecimal digits, without dashes.
std::string UUIDHex();
}  // namespace zq
