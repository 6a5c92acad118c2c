#include "zqld/geoip_database.h"

#include <GeoIP.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/resolver.h"

namespace zq::zqld {

namespace {

Error pathError(const char* op, const std::string& path, int err) {
  error_code ec(err, boost::system::system_category());
  return Error(ec, std::string(op) + " " + path + ": " + ec.message());
}

// libGeoIP takes any file without a type trailer for a country database and then
// answers garbage, so check that every lookup ends inside the file at a known country.
bool wellFormedCountryTree(const GeoIP* gi) {
  if (gi->cache == nullptr || gi->databaseSegments == nullptr) return false;
  const size_t recordLen = static_cast<unsigned char>(gi->record_length);
  const size_t nodeLen = 2 * recordLen;
  const size_t size = static_cast<size_t>(gi->size);
  const unsigned segment = gi->databaseSegments[0];
  const unsigned countries = GeoIP_num_countries();
  if (recordLen == 0 || recordLen > 4 || size < nodeLen) return false;
  const size_t nodes = std::min<size_t>(segment, size / nodeLen);
  std::vector<bool> seen(nodes);
  std::vector<unsigned> pending{0};
  seen[0] = true;
  while (!pending.empty()) {
    const unsigned char* node = gi->cache + size_t(pending.back()) * nodeLen;
    pending.pop_back();
    for (size_t side = 0; side < 2; ++side) {
      unsigned value = 0;
      for (size_t b = 0; b < recordLen; ++b) value |= unsigned(node[side * recordLen + b]) << (8 * b);
      if (value >= segment) {
        if (value - segment >= countries) return false;
      } else if (value >= nodes) {
        return false;
      } else if (!seen[value]) {
        seen[value] = true;
        pending.push_back(value);
      }
    }
  }
  return true;
}

}  // namespace

std::pair<std::unique_ptr<GeoIPDatabase>, Error> GeoIPDatabase::Load(const std::string& path) {
  // Check the file ourselves first: libGeoIP's own failure gives no reason.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, pathError("open", path, errno)};
  struct stat st {};
  int statErr = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (statErr) return {nullptr, pathError("stat", path, statErr)};
  if (S_ISDIR(st.st_mode)) return {nullptr, pathError("read", path, EISDIR)};

  // SILENCE keeps libGeoIP from writing its own lines into our log.
  GeoIP* gi = GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (gi == nullptr) return {nullptr, Error::Text(path + ": not a GeoIP database")};
  std::unique_ptr<GeoIPDatabase> db(new GeoIPDatabase(gi));
  int edition = GeoIP_database_edition(gi);
  if (edition != GEOIP_COUNTRY_EDITION && edition != GEOIP_LARGE_COUNTRY_EDITION) {
    const char* name = edition >= 0 && edition < NUM_DB_TYPES ? GeoIPDBDescription[edition] : nullptr;
    return {nullptr, Error::Text(path + ": unsupported GeoIP database type " +
                                 (name ? std::string(name) : std::to_string(edition)))};
  }
  if (!wellFormedCountryTree(gi)) return {nullptr, Error::Text(path + ": not a GeoIP country database")};
  return {std::move(db), Error()};
}

GeoIPDatabase::~GeoIPDatabase() { GeoIP_delete(gi_); }

std::string GeoIPDatabase::countryCode(const net::ip::address_v4& addr) const {
  // The _gl variant reports the netmask into our own record instead of the shared
  // handle, and a memory-cached database is only read: safe from many threads.
  GeoIPLookup gl{};
  int id = GeoIP_id_by_ipnum_gl(gi_, addr.to_uint(), &gl);
  if (id <= 0) return {};
  const char* code = GeoIP_code_by_id(id);
  return code ? code : "";
}

std::string GeoIPDatabase::countryCode(std::string_view ipv4) const {
  error_code ec;
  auto addr = net::ip::make_address_v4(ipv4, ec);
  if (ec) return {};
  return countryCode(addr);
}

bool anyInChina(const GeoIPDatabase& db, const std::vector<net::ip::address>& addrs) {
  for (const auto& addr : addrs) {
    if (addr.is_v4() && db.countryCode(addr.to_v4()) == "CN") return true;
  }
  return false;
}

awaitable<bool> atChina(const GeoIPDatabase& db, std::string host) {
  error_code parseErr;
  auto literal = net::ip::make_address(host, parseErr);
  // A literal is its own address: no look-up, and an IPv6 one is never in China.
  if (!parseErr) co_return anyInChina(db, {literal});
  // Only IPv4 addresses are looked up in the database, so only they are asked for.
  auto [addrs, ec] = co_await LookupHost(std::move(host), Family::v4);
  if (ec) co_return false;
  co_return anyInChina(db, addrs);
}

awaitable<std::pair<bool, std::vector<net::ip::address>>> atChinaFound(const GeoIPDatabase& db, std::string host) {
  using result = std::pair<bool, std::vector<net::ip::address>>;
  error_code parseErr;
  auto literal = net::ip::make_address(host, parseErr);
  if (!parseErr) co_return result{anyInChina(db, {literal}), {}};
  auto [addrs, ec] = co_await LookupHost(std::move(host), Family::any);
  if (ec) co_return result{false, {}};
  const bool inChina = anyInChina(db, addrs);
  co_return result{inChina, std::move(addrs)};
}

}  // namespace zq::zqld
