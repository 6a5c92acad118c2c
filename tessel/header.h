#pragma once
// A header map keyed by canonical names ("x-mrv-token" becomes "X-Mrv-Token"), each name
// with its values in the order they were added; names iterate in ascending order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zq::tessel {

// First letter and every letter after a hyphen in upper case, the others in lower case.
// A name holding a byte that no header name may hold comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name);

class Header {
 public:
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  const std::map<std::string, std::vector<std::string>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::vector<std::string>> entries_;
};

}  // namespace zq::tessel
