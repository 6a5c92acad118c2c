#pragma once
// The run-time record that the front ends share, built once before any listener opens.
// Its fields are never replaced; what they point to follows its own rules.
#include <memory>
#include <string>

#include "streamcipher/cipher.h"
#include "util/error.h"
#include "util/net.h"
#include "zqld/block_list.h"
#include "zqld/geoip_database.h"

namespace zq::zqld {

class LocalApp;

class context {
 public:
  context(LocalApp* app, std::shared_ptr<streamcipher::Cipher> cipher, std::unique_ptr<GeoIPDatabase> geoip,
          std::unique_ptr<BlockList> blocks);

  // True when host resolves to an address located in China.
  awaitable<bool> AtChina(std::string host) const;

  // Refreshes the line table with `token`; nothing happens while the token is empty.
  awaitable<Error> Update(std::string token);

  LocalApp* const app;
  // The stream-cipher template; connections to a line take a Copy.
  const std::shared_ptr<streamcipher::Cipher> cipher;
  const std::unique_ptr<GeoIPDatabase> geoip;
  const std::unique_ptr<BlockList> blocks;
};

// Builds the context; every failure ends the process.
std::unique_ptr<context> newContext(LocalApp* app);

}  // namespace zq::zqld
