#pragma once
#include <string>

namespace zq::zqld {

// One line as the account service and the local API send it.
struct Point {
  std::string Code;
  std::string Name;
  std::string Addr;    // host:port of the line's stream-cipher endpoint
  std::string Cipher;  // host:port of the line's tunnel endpoint
};

}  // namespace zq::zqld
