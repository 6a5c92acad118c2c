#include "zqbar/device_id.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

namespace zq::zqbar {

namespace {

// This app's own id, the key of the hash; it is not a secret, it only makes the result
// differ from what any other program derives from the same machine id.
constexpr std::string_view kAppKey = "com.morvane.zqbar/9c41e7d2b85a4f3e";

// The file's text without surrounding blanks; none when it is missing or blank.
std::optional<std::string> readTrimmed(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string s = buf.str();
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string appSpecificMachineId(std::string_view machineId) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kAppKey.data(), int(kAppKey.size()), reinterpret_cast<const unsigned char*>(machineId.data()),
       machineId.size(), mac, &len);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 16 && i < len; ++i) {
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

std::optional<std::string> readSerialNumber(const SerialNumberFiles& files) {
  auto serial = readTrimmed(files.firmwareSerial);
  // Firmware that has no serial fills the field with a placeholder.
  if (serial && *serial != "None" && *serial != "Not Specified" && *serial != "To Be Filled By O.E.M." &&
      *serial != "Default string") {
    return serial;
  }
  auto id = readTrimmed(files.machineId);
  // A machine id that is not set yet would give every such machine the same id.
  if (!id || *id == "uninitialized") return std::nullopt;
  return appSpecificMachineId(*id);
}

}  // namespace zq::zqbar
