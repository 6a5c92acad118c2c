/*
 * Supplies the build's account host default, resolves the GeoIP path and builds default options
 * from the environment.
 */
#include "zqld/options.h"

#include <cstdlib>

#ifndef ZQ_AUTH_HOST
#define ZQ_AUTH_HOST "auth.zq.test"
#endif

namespace zq::zqld {

const char* defaultAuthAddress() { return ZQ_AUTH_HOST; }

std::string localOptions::geoIPPath() const {
  if (!GeoIPFile.empty() && GeoIPFile.front() == '/') return GeoIPFile;
  return HTMLDocRoot + "/" + GeoIPFile;
}

localOptions newLocalOptions() {
  localOptions o;
  // An unset or empty ZQLD_CIPHER keeps the default cipher, while a set ZQLD_SECRET is taken even
  // when empty.
  if (const char* cipher = std::getenv("ZQLD_CIPHER"); cipher && *cipher) o.Cipher = cipher;
  if (const char* secret = std::getenv("ZQLD_SECRET")) o.Secret = secret;
  return o;
}

}  // namespace zq::zqld
