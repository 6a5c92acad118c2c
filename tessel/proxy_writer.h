#pragma once
// WriteProxyAppendHeader: the client's request written again in proxy form, with extra
// headers after its own, as the first bytes of a tunnel connection.
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <span>
#include <string>

#include "tessel/cipher_conn.h"
#include "tessel/header.h"
#include "util/error.h"
#include "util/net.h"

namespace zq::tessel {

using RequestHead = boost::beast::http::request_header<>;

// Sent when the client gave no User-Agent; an empty one from the client sends none.
inline constexpr const char* defaultUserAgent = "zq-http-client/1.1";

// The head in proxy form: the request line (absolute URI, CONNECT authority or path),
// Host, User-Agent, the framing lines, every other client header one line per value
// (hop-by-hop ones too), the extra headers, the blank line. The body is not part of it:
// it follows in the stream as the client sent it, framed as the kept lines say.
std::string proxyAppendHeader(const RequestHead& r, const Header* extraHeaders);

// Writes the head and then readAhead (bytes the client sent after the head that the
// server has already read) through w in one write, so the line's CipherConn encrypts
// it in place in one buffer. The writer's error, or none.
awaitable<Error> WriteProxyAppendHeader(CipherConn& w, const RequestHead& r, const Header* extraHeaders,
                                        std::span<const std::uint8_t> readAhead = {});

}  // namespace zq::tessel
