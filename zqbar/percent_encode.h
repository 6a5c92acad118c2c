#pragma once
#include <string>
#include <string_view>

namespace zq::zqbar {

// Every byte of the UTF-8 text except the unreserved characters (letters, digits, "-",
// ".", "_", "~") as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text);

}  // namespace zq::zqbar
