#include "zqbar/device_id.h"

#include <fstream>
#include <sstream>

namespace zq::zqbar {

std::optional<std::string> readSerialNumber(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    std::ifstream in(p);
    if (!in) continue;
    std::stringstream buf;
    buf << in.rdbuf();
    std::string s = buf.str();
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    // Firmware that has no serial fills the field with a placeholder.
    if (s == "None" || s == "Not Specified" || s == "To Be Filled By O.E.M." || s == "Default string") continue;
    return s;
  }
  return std::nullopt;
}

}  // namespace zq::zqbar
