#pragma once
// The run-time record that the front ends share, built once before any listener opens.
// Its fields are never replaced; what they point to follows its own rules.
#include <memory>
#include <string>
#include <vector>

#include "streamcipher/cipher.h"
#include "tessel/prepare_pool.h"
#include "util/error.h"
#include "util/net.h"
#include "zqld/block_list.h"
#include "zqld/geoip_database.h"
#include "zqld/point.h"

namespace zq::zqld {

class LocalApp;

class context {
 public:
  context(LocalApp* app, std::shared_ptr<streamcipher::Cipher> cipher, std::unique_ptr<GeoIPDatabase> geoip,
          std::unique_ptr<BlockList> blocks, std::unique_ptr<tessel::PrepareConnectionPool> preparePool);

  // True when host resolves to an address located in China.
  awaitable<bool> AtChina(std::string host) const;
  // The same verdict, with the addresses that one look-up of both families found for
  // the dial that may follow (none for a literal or a failed look-up).
  awaitable<std::pair<bool, std::vector<net::ip::address>>> AtChinaFound(std::string host) const;

  // The line operations. None holds the application's lock across a request to the
  // account service; the selection and the pool's address change together under it.
  // Refreshes the line table with `token`; nothing happens while the token is empty.
  awaitable<Error> Update(std::string token);
  const std::string& AppID() const;
  // Refreshes, then every line of the table in no defined order.
  awaitable<std::pair<std::vector<Point>, Error>> Proxies(std::string token);
  // Takes the line into use once the account service grants it.
  awaitable<Error> AccessSet(std::string token, std::string code);
  // Releases the line when it is the selected one; asks nobody.
  Error AccessDel(const std::string& token, const std::string& code);

  LocalApp* const app;
  // The stream-cipher template; connections to a line take a Copy.
  const std::shared_ptr<streamcipher::Cipher> cipher;
  const std::unique_ptr<GeoIPDatabase> geoip;
  const std::unique_ptr<BlockList> blocks;
  // Connections to the selected line's tunnel endpoint.
  const std::unique_ptr<tessel::PrepareConnectionPool> preparePool;
};

// Builds the context; every failure ends the process.
std::unique_ptr<context> newContext(LocalApp* app);

}  // namespace zq::zqld
