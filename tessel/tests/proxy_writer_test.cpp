// The proxy-form head that goes first into a tunnel, from requests parsed by the same
// parser as the daemon's HTTP server.
#include "tessel/proxy_writer.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "tessel/cipher.h"
#include "tessel/tests/support.h"

namespace zq::tessel {
namespace {

namespace http = boost::beast::http;

// Parses a request head as the server does (the body, if any, stays unread).
http::request<http::string_body> parseHead(std::string_view raw) {
  // eager(false) makes put stop once the header is parsed, so a body after it stays unread;
  // release moves the message out of the parser.
  http::request_parser<http::string_body> parser;
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(net::buffer(raw.data(), raw.size()), ec);
  // These checks fail the calling test, not just this helper, when the raw head is malformed or
  // cut short.
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(parser.is_header_done());
  return parser.release();
}

// One case per written head; name is also the test's name, through the lambda that ends the
// instantiation.
struct ProxyFormCase {
  const char* name;
  const char* request;
  const char* token;  // the one extra header's value; nullptr: no extra headers
  const char* expected;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ProxyFormCase& c, std::ostream* os) { *os << c.name; }

class ProxyForm : public ::testing::TestWithParam<ProxyFormCase> {};

// Only the returned string is compared; nothing is sent anywhere.
TEST_P(ProxyForm, WritesTheHeadAsTheLineExpects) {
  const auto& c = GetParam();
  auto request = parseHead(c.request);
  // The extra set is built only when a token is given and nullptr is passed otherwise, so the
  // no-extra path is tested too; the key is set upper-case but written as X-Mrv-Token.
  Header extra;
  if (c.token != nullptr) extra.Set("X-MRV-TOKEN", c.token);
  // The result is the whole head, ending in the blank line.
  std::string got = proxyAppendHeader(request, c.token != nullptr ? &extra : nullptr);
  EXPECT_EQ(got, c.expected);
}

// Across the cases the written head is: the request line with the scheme lower-cased, an empty
// path made "/", user info and fragment dropped, version HTTP/1.1, and a CONNECT target with a
// path cut to the path; Host from the target; User-Agent, defaulted when absent and dropped when
// empty; Content-Length or Transfer-Encoding; the client's other headers in their order and
// spelling; Connection: close once for HTTP/1.0; the extra header last, with CR and LF turned into
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyForm,
    ::testing::Values(
        ProxyFormCase{"connect",
                      "CONNECT loop.test:443 HTTP/1.1\r\nHost: loop.test:443\r\nUser-Agent: curl/7.88.1\r\n"
                      "Proxy-Connection: Keep-Alive\r\n\r\n",
                      "tok",
                      "CONNECT loop.test:443 HTTP/1.1\r\nHost: loop.test:443\r\nUser-Agent: curl/7.88.1\r\n"
                      "Proxy-Connection: Keep-Alive\r\nX-Mrv-Token: tok\r\n\r\n"},
        // The request line and Host come from the target, not from the client's Host.
        ProxyFormCase{"connectWithoutHost", "CONNECT loop.test:8443 HTTP/1.1\r\nUser-Agent: x\r\n\r\n", "tok",
                      "CONNECT loop.test:8443 HTTP/1.1\r\nHost: loop.test:8443\r\nUser-Agent: x\r\n"
                      "X-Mrv-Token: tok\r\n\r\n"},
        // A CONNECT target with a path: the path on the request line, the target's host:port in Host.
        ProxyFormCase{"connectWithPath",
                      "CONNECT example.org:443/x?q=1 HTTP/1.1\r\nHost: other.test\r\nUser-Agent: x\r\n\r\n", "tok",
                      "CONNECT /x?q=1 HTTP/1.1\r\nHost: example.org:443\r\nUser-Agent: x\r\n"
                      "X-Mrv-Token: tok\r\n\r\n"},
        ProxyFormCase{"absoluteUriReplacesHost",
                      "GET http://loop.test:8080/a/b?c=d&e HTTP/1.1\r\nHost: other.test\r\nAccept: */*\r\n"
                      "User-Agent: ua\r\n\r\n",
                      "tok",
                      "GET http://loop.test:8080/a/b?c=d&e HTTP/1.1\r\nHost: loop.test:8080\r\nUser-Agent: ua\r\n"
                      "Accept: */*\r\nX-Mrv-Token: tok\r\n\r\n"},
        ProxyFormCase{"emptyPathBecomesSlash", "GET HTTP://loop.test?q=1 HTTP/1.1\r\nUser-Agent: ua\r\n\r\n", nullptr,
                      "GET http://loop.test/?q=1 HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\n\r\n"},
        ProxyFormCase{"userInfoStaysOffTheLine", "GET http://u:p@loop.test/x#frag HTTP/1.1\r\nUser-Agent: ua\r\n\r\n",
                      nullptr, "GET http://loop.test/x HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\n\r\n"},
        ProxyFormCase{"originFormKeepsClientHost", "OPTIONS * HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\n\r\n",
                      nullptr, "OPTIONS * HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\n\r\n"},
        ProxyFormCase{"noUserAgentGetsTheDefault", "GET http://loop.test/ HTTP/1.1\r\n\r\n", nullptr,
                      "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: zq-http-client/1.1\r\n\r\n"},
        ProxyFormCase{"emptyUserAgentSendsNone", "GET http://loop.test/ HTTP/1.1\r\nUser-Agent:\r\n\r\n", nullptr,
                      "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\n\r\n"},
        ProxyFormCase{"emptyExtraValue", "GET http://loop.test/ HTTP/1.1\r\nUser-Agent: ua\r\n\r\n", "",
                      "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nX-Mrv-Token: \r\n\r\n"},
        // The extra header comes after every header of the client's, the same name too.
        ProxyFormCase{"extraAfterSameNamedClientHeader",
                      "GET http://loop.test/ HTTP/1.1\r\nx-mrv-token: forged\r\nUser-Agent: ua\r\nAccept: a\r\n"
                      "Accept: b\r\n\r\n",
                      "tok",
                      "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nx-mrv-token: forged\r\n"
                      "Accept: a\r\nAccept: b\r\nX-Mrv-Token: tok\r\n\r\n"},
        ProxyFormCase{
            "hopByHopHeadersKept",
            "GET http://loop.test/ HTTP/1.1\r\nUser-Agent: ua\r\nConnection: keep-alive\r\n"
            "Proxy-Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nProxy-Authorization: Basic eDp5\r\n\r\n",
            nullptr,
            "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nConnection: keep-alive\r\n"
            "Proxy-Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nProxy-Authorization: Basic eDp5\r\n\r\n"},
        // Framing lines come before the other headers, as the client framed its body.
        ProxyFormCase{
            "contentLength",
            "POST http://loop.test/form HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
            "User-Agent: ua\r\n\r\n",
            "tok",
            "POST http://loop.test/form HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nContent-Length: 5\r\n"
            "Content-Type: text/plain\r\nX-Mrv-Token: tok\r\n\r\n"},
        ProxyFormCase{"chunkedWithTrailer",
                      "POST http://loop.test/up HTTP/1.1\r\nTrailer: X-Sum\r\nTransfer-Encoding: chunked\r\n"
                      "User-Agent: ua\r\n\r\n",
                      nullptr,
                      "POST http://loop.test/up HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\n"
                      "Transfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"},
        ProxyFormCase{
            "http10WithoutKeepAliveAsksForClose", "GET http://loop.test/ HTTP/1.0\r\nUser-Agent: ua\r\n\r\n", nullptr,
            "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nConnection: close\r\n\r\n"},
        ProxyFormCase{
            "closeAskedOnlyOnce", "GET http://loop.test/ HTTP/1.0\r\nUser-Agent: ua\r\nConnection: close\r\n\r\n",
            nullptr,
            "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nConnection: close\r\n\r\n"},
        // A token cannot end its line and inject a header.
        ProxyFormCase{
            "newlineInAValue", "GET http://loop.test/ HTTP/1.1\r\nUser-Agent: ua\r\n\r\n", "a\r\nEvil: 1",
            "GET http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nX-Mrv-Token: a  Evil: 1\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Canonical form: the first letter and each letter after '-' upper-case, the rest lower; "a--b"
// gives "A--B", and a key with a space comes back as given.
TEST(HeaderKeys, AreCanonical) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"x-mrv-token", "X-Mrv-Token"},
               {"X-MRV-TOKEN", "X-Mrv-Token"},
               {"content-TYPE", "Content-Type"},
               {"a--b", "A--B"},
               {"", ""},
               {"bad name", "bad name"}};
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;

  Header h;
  // Adding under two spellings of one key appends to a single canonical entry, values in call
  // order.
  h.Add("x-one", "1");
  h.Add("X-ONE", "2");
  h.Set("a-first", "0");
  // A-First, set last, is first: entries do not keep insertion order.
  EXPECT_EQ(h.entries().begin()->first, "A-First");
  EXPECT_EQ(h.entries().at("X-One"), (std::vector<std::string>{"1", "2"}));
}

// The rc4 stream on the line is applied on the way out; the peer reads the raw bytes until conn's
// write side closes.
TEST(WriteProxyAppendHeader, SendsHeadAndReadAheadEncryptedInOneWrite) {
  net::io_context ioc;
  auto [mine, peer] = testing::loopbackPair(ioc);
  auto cipher = NewCipher("rc4", "0123456789abcdef0123456789abcdef").first;
  CipherConn conn(cipher.get(), mine);
  auto request = parseHead("POST http://loop.test/ HTTP/1.1\r\nUser-Agent: ua\r\nContent-Length: 4\r\n\r\n");
  Header extra;
  extra.Set("X-MRV-TOKEN", "tok");
  auto readAhead = testing::bytes("bodyGET /next HTTP/1.1\r\n");  // the body and a pipelined request
  std::vector<std::uint8_t> wire;
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        // Content-Length 4 covers "body", so the rest of readAhead is a following request's bytes,
        // sent on after the head.
        Error err = co_await WriteProxyAppendHeader(conn, request, &extra, readAhead);
        EXPECT_FALSE(err) << err;
        // Ends the sending side so readToEnd on peer sees the end and the coroutine, then the
        // loop, can finish.
        conn.CloseWrite();
        wire = co_await testing::readToEnd(peer);
      },
      net::detached);
  // False means the loop still had work when the limit passed.
  ASSERT_TRUE(testing::runFor(ioc));
  // One fresh cipher decrypting the whole capture from its start yields the head then readAhead,
  // so both went out as one continuous cipher stream, in that order.
  NewCipher("rc4", "0123456789abcdef0123456789abcdef").first->decrypt(wire, wire);
  EXPECT_EQ(testing::text(wire),
            "POST http://loop.test/ HTTP/1.1\r\nHost: loop.test\r\nUser-Agent: ua\r\nContent-Length: 4\r\n"
            "X-Mrv-Token: tok\r\n\r\nbodyGET /next HTTP/1.1\r\n");
  // Encryption works on a copy: the caller's readAhead still holds its plain bytes.
  EXPECT_EQ(testing::text(readAhead), "bodyGET /next HTTP/1.1\r\n") << "the server's buffer is not touched";
}

}  // namespace
}  // namespace zq::tessel
