/*
 * Answers the local HTTP API. ServeHTTP decodes the request path, routes nine exact paths to their
 * handlers and serves anything else as a file under the configured document root. Each handler
 * first refuses methods other than GET and reads request parameters where it needs them. It then
 * acts through the shared context: the block list, the PAC script rendered from a template, the
 * application id, and the line operations of the account service. Results go out through
 * ApiResponse or ApiResponse200, with the numeric code each handler chooses.
 */
#include "zqld/http_server.h"

#include "util/api_response.h"
#include "util/log.h"
#include "util/req_params.h"
#include "zqld/context.h"
#include "zqld/local_app.h"
#include "zqld/pac.h"
#include "zqld/static_files.h"

namespace zq::zqld {

namespace {

// Exact method match: "HEAD" and "get" are refused too.
std::optional<HTTPResponse> refuseNonGet(const HTTPConn& conn) {
  if (conn.parser.get().method_string() == "GET") return std::nullopt;
  return TextResponse(http::status::method_not_allowed, "Method nod allowed");
}

// Control bytes of a decoded path would break the one-line-per-event log.
std::string loggable(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    // Bytes 0x80 and up pass through, so UTF-8 names stay readable, while a newline becomes
    // "\x0a".
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

// ordered_json keeps insertion order, so each line serializes as code, name, addr and then cipher.
ordered_json pointJSON(const Point& p) {
  ordered_json j;
  j["code"] = p.Code;
  j["name"] = p.Name;
  j["addr"] = p.Addr;
  j["cipher"] = p.Cipher;
  return j;
}

// The names are taken by value so each one is moved into the array; an empty list still yields
// {"domains": []}.
ordered_json namesJSON(std::vector<std::string> names) {
  ordered_json list = ordered_json::array();
  for (auto& n : names) list.push_back(std::move(n));
  ordered_json data;
  data["domains"] = std::move(list);
  return data;
}

struct Parsed {
  ReqParams params;
  bool ok;
};

// The failure is logged here, so each handler only maps ok == false to its own error code.
awaitable<Parsed> params(HTTPConn& conn) {
  auto [p, err] = co_await NewReqParams(conn);
  if (err) {
    Logf("error: failed to parse request params - %s", err.text());
    co_return Parsed{std::move(p), false};
  }
  co_return Parsed{std::move(p), true};
}

}  // namespace

awaitable<std::optional<HTTPResponse>> httpServer::ServeHTTP(HTTPConn& conn) {
  auto [rawPath, rawQuery] = SplitTarget(conn.parser.get().target());
  auto [path, err] = PathUnescape(rawPath);
  // A path that fails to unescape answers 400 before anything is logged or routed.
  if (err) co_return TextResponse(http::status::bad_request, "400 Bad Request");
  // Routing compares the unescaped path, with a leading '/' added when it is missing.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  Logf("http req url %s", loggable(path));

  // Each route is an exact match on the whole path, so "/addblock/" falls through to the file
  // server.
  if (path == "/") co_return co_await indexHandler(conn);
  if (path == "/addblock") co_return co_await addHandler(conn);
  if (path == "/delblock") co_return co_await delHandler(conn);
  if (path == "/blocklist") co_return co_await listHandler(conn);
  if (path == "/proxy.pac") co_return co_await pacHandler(conn);
  if (path == "/v0/appid") co_return co_await appidHandler(conn);
  if (path == "/v0/proxies") co_return co_await proxiesHandler(conn);
  if (path == "/v0/access/set") co_return co_await accessSetHandler(conn);
  if (path == "/v0/access/del") co_return co_await accessDelHandler(conn);

  const std::string& root = context_->app->options().HTMLDocRoot;
  Logf("root/path %s %s", root, loggable(path));
  // The file path joins the document root with CleanPath of the request path; the request path and
  // the raw query are passed as well.
  co_return co_await ServeFile(conn, root + CleanPath(path), path, rawQuery);
}

httpServer::Answer httpServer::indexHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto [rawPath, rawQuery] = SplitTarget(conn.parser.get().target());
  co_return co_await ServeFile(conn, context_->app->options().HTMLDocRoot, "/", rawQuery);
}

httpServer::Answer httpServer::addHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto [p, ok] = co_await params(conn);
  // In this handler, 401 means the parameters could not be read and 402 means domain was missing.
  if (!ok) co_return ApiResponse200(401, "参数错误");
  auto [domain, err] = p.Get("domain");
  if (err) co_return ApiResponse200(402, "参数错误");
  // When AddIfAbsent returns false, because the domain is already listed, the handler answers with
  // code 400 through ApiResponse200.
  if (!context_->blocks->AddIfAbsent(std::move(domain))) co_return ApiResponse200(400, "域名已存在");
  co_return ApiResponse(200, "OK");
}

httpServer::Answer httpServer::delHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto [p, ok] = co_await params(conn);
  if (!ok) co_return ApiResponse200(401, "参数错误");
  auto [domain, err] = p.Get("domain");
  if (err) co_return ApiResponse200(402, "参数错误");
  // The result of Delete is not checked, so removing an absent domain still answers OK.
  context_->blocks->Delete(domain);
  co_return ApiResponse(200, "OK");
}

httpServer::Answer httpServer::listHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  co_return ApiResponse(200, "OK", namesJSON(context_->blocks->List()));
}

httpServer::Answer httpServer::pacHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto names = context_->blocks->List();
  const localOptions& o = context_->app->options();
  std::string file = pacTemplatePath(o.HTMLDocRoot);
  Logf("file path: %s", file);
  // The template under the document root is filled with the configured proxy address and the
  // current block list; an empty result answers 501.
  auto script = renderPAC(file, o.ProxyAddress, std::move(names));
  if (!script) co_return TextResponse(http::status::not_implemented, "Internal Server Failed");
  // In Beast, 11 stands for HTTP/1.1.
  HTTPResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "applications/javascript");
  res.body() = std::move(*script);
  co_return res;
}

httpServer::Answer httpServer::appidHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  ordered_json data;
  data["appid"] = context_->AppID();
  co_return ApiResponse(200, "OK", std::move(data));
}

httpServer::Answer httpServer::proxiesHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto [p, ok] = co_await params(conn);
  if (!ok) co_return ApiResponse200(401, "参数错误");
  auto [token, err] = p.Get("token");
  if (err) co_return ApiResponse200(402, "参数错误");
  // Proxies first refreshes the line table with this token, so each call reaches the account
  // service; its error text goes to the client with code 500.
  auto [points, perr] = co_await context_->Proxies(std::move(token));
  if (perr) co_return ApiResponse200(500, perr.text());
  ordered_json list = ordered_json::array();
  for (const auto& point : points) list.push_back(pointJSON(point));
  co_return ApiResponse(200, "OK", std::move(list));
}

httpServer::Answer httpServer::accessSetHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto [p, ok] = co_await params(conn);
  // Unlike the block-list handlers, every failure in the two line operations answers code 500.
  if (!ok) co_return ApiResponse200(500, "INVALID_REQUEST");
  auto [token, terr] = p.Get("token");
  if (terr) co_return ApiResponse200(500, "参数错误");
  auto [code, cerr] = p.Get("code");
  if (cerr) co_return ApiResponse200(500, "参数错误");
  if (Error err = co_await context_->AccessSet(std::move(token), std::move(code))) {
    co_return ApiResponse200(500, err.text());
  }
  co_return ApiResponse(200, "OK");
}

httpServer::Answer httpServer::accessDelHandler(HTTPConn& conn) {
  if (auto refused = refuseNonGet(conn)) co_return refused;
  auto [p, ok] = co_await params(conn);
  if (!ok) co_return ApiResponse200(500, "INVALID_REQUEST");
  auto [token, terr] = p.Get("token");
  if (terr) co_return ApiResponse200(500, "参数错误");
  auto [code, cerr] = p.Get("code");
  if (cerr) co_return ApiResponse200(500, "参数错误");
  // AccessDel is not awaited, because it only changes local state under the application lock.
  if (Error err = context_->AccessDel(token, code)) co_return ApiResponse200(500, err.text());
  co_return ApiResponse(200, "OK");
}

}  // namespace zq::zqld
