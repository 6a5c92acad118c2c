#include "tools/zq-account/account_service.h"

#include <fstream>

#include "util/api_response.h"
#include "util/log.h"
#include "util/req_params.h"

namespace zq::account {

// On an unopenable or unparsable file the error comes back with a default Config. A missing
// "secret" or "issue" becomes "", and an "accounts" value that is not an object leaves no
// accounts. Lines are copied whatever their JSON type, and a non-string "refuse" entry makes
// get<std::string> throw.
std::pair<Config, Error> LoadConfig(const std::string& path) {
  Config c;
  std::ifstream in(path);
  if (!in) return {c, Error::Text("cannot open " + path)};
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {c, Error::Text(path + ": not a JSON object")};
  c.secret = j.value("secret", "");
  c.issue = j.value("issue", "");
  if (auto accounts = j.find("accounts"); accounts != j.end() && accounts->is_object()) {
    for (const auto& [token, a] : accounts->items()) {
      Account account;
      if (a.contains("lines")) account.lines = a["lines"];
      for (const auto& code : a.value("refuse", nlohmann::json::array()))
        account.refuse.insert(code.get<std::string>());
      c.accounts.emplace(token, std::move(account));
    }
  }
  return {std::move(c), Error()};
}

HTTPResponse accountService::envelope(int statusCode, const std::string& statusTxt,
                                      const std::optional<nlohmann::ordered_json>& data) const {
  // 11 selects HTTP/1.1; the 200 given here is replaced at once by the configured status.
  HTTPResponse res{http::status::ok, 11};
  res.result(config_.httpStatus);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = EnvelopeBody(statusCode, statusTxt, data);
  return res;
}

HTTPResponse accountService::answer(const std::vector<std::string>& s) const {
  // Matches /v0/token/<secret>/<serial>/<app id>/<version>; only the secret is checked. An empty
  // issue also gets 401, so a config without one never hands out an empty token.
  if (s.size() == 6 && s[0] == "v0" && s[1] == "token") {
    // secret, serial number, app id, version
    if (s[2] != config_.secret || config_.issue.empty()) return envelope(401, "客户端未授权");
    nlohmann::ordered_json data;
    data["token"] = config_.issue;
    return envelope(200, "OK", data);
  }
  // Matches /v0/proxies/<token>/<one more segment>; the account's lines go out exactly as stored
  // in the file.
  if (s.size() == 4 && s[0] == "v0" && s[1] == "proxies") {
    auto account = config_.accounts.find(s[2]);
    if (account == config_.accounts.end()) return envelope(403, "令牌无效");
    return envelope(200, "OK", nlohmann::ordered_json(account->second.lines));
  }
  // Access is granted only when some object line carries the code and refuse does not list it. For
  // example, lines [{"code":"hk"}] with refuse ["hk"] gives 404.
  if (s.size() == 5 && s[0] == "v0" && s[1] == "access") {
    // code, token, app id
    auto account = config_.accounts.find(s[3]);
    if (account == config_.accounts.end()) return envelope(403, "令牌无效");
    bool known = false;
    for (const auto& line : account->second.lines) {
      if (line.is_object() && line.value("code", "") == s[2]) known = true;
    }
    if (!known || account->second.refuse.contains(s[2])) return envelope(404, "线路未授权");
    return envelope(200, "OK");
  }
  return envelope(404, "no such call");
}

awaitable<std::optional<HTTPResponse>> accountService::ServeHTTP(HTTPConn& conn) {
  const auto& req = conn.parser.get();
  auto [path, query] = SplitTarget(req.target());
  if (config_.logRequests) Logf("zq-account: %s %s", std::string(req.method_string()), std::string(path));
  if (config_.delay.count() > 0) {
    net::steady_timer wait(conn.socket.get_executor(), config_.delay);
    co_await wait.async_wait(asTuple);
  }
  // The method is checked after the delay, so a refused non-GET request is held as long as any
  // other.
  if (req.method() != http::verb::get) co_return envelope(405, "GET only");

  std::vector<std::string> segments;
  std::string_view rest = path;
  // "/v0/proxies/T/x" gives ["v0","proxies","T","x"]. A trailing slash adds an empty last segment,
  // and "/" gives [""], which matches no call. Each segment is unescaped on its own, so an escaped
  // slash stays inside its segment.
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (true) {
    auto slash = rest.find('/');
    auto [segment, err] = PathUnescape(rest.substr(0, slash));
    if (err) co_return envelope(400, "bad path");
    segments.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  co_return answer(segments);
}

}  // namespace zq::account
