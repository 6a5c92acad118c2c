/*
 * Builds the shared context in a fixed order: stream cipher, block list with its sweeper, blocks
 * file, GeoIP database and then the connection pool. Any failure ends the process through Fatalf.
 * The look-up methods forward to the free GeoIP functions with the loaded database.
 */
#include "zqld/context.h"

#include "util/log.h"
#include "zqld/blocks_file.h"
#include "zqld/local_app.h"

namespace zq::zqld {

context::context(LocalApp* app, std::shared_ptr<streamcipher::Cipher> cipher, std::unique_ptr<GeoIPDatabase> geoip,
                 std::unique_ptr<BlockList> blocks, std::unique_ptr<tessel::PrepareConnectionPool> preparePool)
    : app(app),
      cipher(std::move(cipher)),
      geoip(std::move(geoip)),
      blocks(std::move(blocks)),
      preparePool(std::move(preparePool)) {}

std::unique_ptr<context> newContext(LocalApp* app) {
  const localOptions& o = app->options();

  auto [cipher, cipherErr] = streamcipher::NewCipher(o.Cipher, o.Secret);
  if (cipherErr) Fatalf("fatal generating ciphers:%s", cipherErr.text());

  auto blocks = std::make_unique<BlockList>();
  // The sweeper is spawned on the app's io_context executor before the file loads. File keys never
  // expire, so the sweeper leaves them in place.
  startSweeper(app->ioContext().get_executor(), *blocks);

  // The file sits in the HTML document root; a missing file passes, and only a read error stops
  // start-up.
  if (Error err = loadBlocksFile(o.HTMLDocRoot + "/blocks.txt", *blocks)) {
    Fatalf("fatal reading blocks file: %s", err.text());
  }

  auto [geoip, geoErr] = GeoIPDatabase::Load(o.geoIPPath());
  if (geoErr) Fatalf("fatal loading geoip file:%s", geoErr.text());

  // No line is selected yet, so the pool has no address.
  auto pool = std::make_unique<tessel::PrepareConnectionPool>(app->ioContext().get_executor(), 1);

  // The context takes ownership of everything built above, and its fields are fixed from here on.
  return std::make_unique<context>(app, std::move(cipher), std::move(geoip), std::move(blocks), std::move(pool));
}

// Forwards with the loaded database; newContext never builds a context without one.
awaitable<bool> context::AtChina(std::string host) const { return atChina(*geoip, std::move(host)); }

awaitable<std::pair<bool, std::vector<net::ip::address>>> context::AtChinaFound(std::string host) const {
  return atChinaFound(*geoip, std::move(host));
}

}  // namespace zq::zqld
