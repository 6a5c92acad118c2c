#include "zqld/cipher_proxy.h"

#include <shared_mutex>

#include "tessel/cipher.h"
#include "tessel/cipher_conn.h"
#include "tessel/prepare_pool.h"
#include "tessel/proxy_writer.h"
#include "tessel/tunnel.h"
#include "util/log.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

namespace zq::zqld {

awaitable<std::optional<HTTPResponse>> CipherProxy::ServeHTTP(HTTPConn& conn) {
  // A method only the stream cipher knows fails each request here, before any dial,
  // while the SOCKS5 relays go on.
  const localOptions& options = context_->app->options();
  auto [cipher, cipherErr] = tessel::NewCipher(options.Cipher, options.Secret);
  if (cipherErr) {
    Logf("%s", cipherErr.text());
    co_return TextResponse(http::status::internal_server_error, cipherErr.text());
  }

  auto [line, err] = co_await context_->preparePool->Get();
  if (err) co_return TextResponse(http::status::internal_server_error, "建立Morvane线路失败:" + err.text());

  // From here the connection is ours: no HTTP answer can follow.
  tcp::socket& client = conn.socket;
  tessel::CipherConn lineConn(cipher.get(), line);
  tessel::CipherConn clientConn(nullptr, client);

  tessel::Header extra;
  {
    std::shared_lock lock(*context_->app);
    extra.Set("X-MRV-TOKEN", context_->app->token);
  }

  // What the server read past the head (a body, a pipelined request, the first bytes of
  // a CONNECT tunnel) belongs to the stream and goes right after the head.
  auto readAhead = conn.buffer.data();
  std::span<const std::uint8_t> ahead(static_cast<const std::uint8_t*>(readAhead.data()), readAhead.size());
  Error writeErr = co_await tessel::WriteProxyAppendHeader(lineConn, conn.parser.get(), &extra, ahead);
  conn.buffer.consume(conn.buffer.size());
  if (!writeErr) {
    tessel::Tunnel tunnel(&clientConn, &lineConn, allocator_.get());
    co_await tunnel.Transport();
  } else {
    Logf("request write to remote failed %s", writeErr.text());
  }
  clientConn.Close();
  lineConn.Close();
  co_return std::nullopt;
}

}  // namespace zq::zqld
