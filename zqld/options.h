#pragma once
// The daemon's options record, filled once at start and read by every part without a lock.
#include <chrono>
#include <cstdint>
#include <string>

namespace zq::zqld {

using Duration = std::chrono::nanoseconds;

inline constexpr const char* kVersion = "1.2.1";
inline constexpr const char* kDefaultProxyAddress = "127.0.0.1:9778";
inline constexpr const char* kDefaultHTTPAddress = "127.0.0.1:9678";
inline constexpr const char* kDefaultSOCKAddress = "127.0.0.1:9578";
inline constexpr const char* kDefaultGeoIPFile = "GeoIP.dat";
inline constexpr const char* kDefaultCipher = "aes-256-cfb";
inline constexpr int64_t kDefaultUpdateMinutes = 10;

// The account service's host name; a deployment setting of the build.
const char* defaultAuthAddress();

struct localOptions {
  std::string ProxyAddress = kDefaultProxyAddress;
  std::string HTTPAddress = kDefaultHTTPAddress;
  std::string SOCKAddress = kDefaultSOCKAddress;
  std::string AUTHAddress = defaultAuthAddress();
  std::string HTMLDocRoot = ".";
  std::string GeoIPFile = kDefaultGeoIPFile;
  std::string Cipher = kDefaultCipher;
  std::string Secret;
  std::string Token;
  Duration UpdateInterval = std::chrono::minutes(kDefaultUpdateMinutes);
  Duration BlockTimeout = std::chrono::milliseconds(2400);

  // The GeoIP database's path: a relative name lies under the document root.
  std::string geoIPPath() const;
};

// The defaults, with Cipher and Secret from the deployment settings ZQLD_CIPHER and ZQLD_SECRET.
localOptions newLocalOptions();

}  // namespace zq::zqld
