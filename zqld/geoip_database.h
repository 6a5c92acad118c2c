#pragma once
// The legacy GeoIP country database, loaded whole into memory, and the country test
// of the route decision.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/net.h"

struct GeoIPTag;

namespace zq::zqld {

// Read-only after Load: any number of threads may look up at once without a lock.
class GeoIPDatabase {
 public:
  // Fails when the file is missing or unreadable ("open <path>: <reason>"), or is not
  // a legacy IPv4 country database.
  static std::pair<std::unique_ptr<GeoIPDatabase>, Error> Load(const std::string& path);
  ~GeoIPDatabase();
  GeoIPDatabase(const GeoIPDatabase&) = delete;
  GeoIPDatabase& operator=(const GeoIPDatabase&) = delete;

  // Two-letter country code of a dotted IPv4 address; empty when unknown or not IPv4.
  std::string countryCode(std::string_view ipv4) const;
  std::string countryCode(const net::ip::address_v4& addr) const;

 private:
  explicit GeoIPDatabase(GeoIPTag* gi) : gi_(gi) {}
  GeoIPTag* gi_;
};

// True when one of `addrs`, taken in order, is an IPv4 address whose country is
// exactly "CN". IPv6 addresses (v4-mapped ones too) are never looked up.
bool anyInChina(const GeoIPDatabase& db, const std::vector<net::ip::address>& addrs);

// Looks up the IPv4 addresses of `host` (an address literal is its own, with no
// look-up) and applies anyInChina; a failed look-up is false. No cache, and no
// time-out beyond the resolver's own.
awaitable<bool> atChina(const GeoIPDatabase& db, std::string host);

// The same verdict from one look-up of both families, for a connection that may dial
// `host` next: anyInChina looks at the IPv4 part only, and the whole list (empty for a
// literal or a failed look-up) is what the dial would look up itself.
awaitable<std::pair<bool, std::vector<net::ip::address>>> atChinaFound(const GeoIPDatabase& db, std::string host);

}  // namespace zq::zqld
