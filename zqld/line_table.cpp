// The line table: its refresh from the account service and the line operations of the
// local API. The application's lock is never held across a request.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "util/accessor.h"
#include "util/log.h"
#include "zqld/context.h"
#include "zqld/local_app.h"
#include "zqld/point_decode.h"

namespace zq::zqld {

namespace {

// Builds text for the log only: fields are joined by spaces without escaping, so two lines print
// as "[{A n a c} {B n a c}]".
std::string pointsText(const std::vector<Point>& points) {
  std::string text = "[";
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    if (i) text += " ";
    text += "{" + p.Code + " " + p.Name + " " + p.Addr + " " + p.Cipher + "}";
  }
  return text + "]";
}

Accessor accessor(const LocalApp& app) { return Accessor{app.options().AUTHAddress}; }

}  // namespace

awaitable<Error> context::Update(std::string token) {
  // An empty token is a successful no-op: no request is made, and the table and the stored token
  // stay as they are.
  if (token.empty()) co_return Error();
  nlohmann::json data;
  const std::string uri = "/v0/proxies/" + PathSegmentEscape(token) + "/" + PathSegmentEscape(app->appid);
  const Accessor service = accessor(*app);
  // The request runs with no lock held; only the finished table is swapped in below.
  if (Error err = co_await service.Get(uri, &data)) co_return err;
  auto [points, err] = decodePoints(data);
  if (err) co_return err;

  Logf("update proxies: %s", pointsText(points));

  std::map<std::string, Point> table;
  // Entries are keyed by Code, so when the service lists a code twice the later entry wins.
  for (auto& p : points) table.insert_or_assign(p.Code, std::move(p));
  // The table and the token change together under the exclusive lock, so a reader holding the
  // shared lock sees both from the same refresh.
  std::unique_lock lock(*app);
  app->points = std::move(table);
  app->token = std::move(token);
  co_return Error();
}

const std::string& context::AppID() const { return app->appid; }

awaitable<std::pair<std::vector<Point>, Error>> context::Proxies(std::string token) {
  if (Error err = co_await Update(std::move(token))) co_return std::pair{std::vector<Point>(), err};
  std::shared_lock lock(*app);
  if (app->points.empty()) co_return std::pair{std::vector<Point>(), Error::Text("该账户无可用的代理服务")};
  std::vector<Point> points;
  points.reserve(app->points.size());
  for (const auto& [code, p] : app->points) points.push_back(p);
  co_return std::pair{std::move(points), Error()};
}

awaitable<Error> context::AccessSet(std::string token, std::string code) {
  std::string stored;
  {
    std::shared_lock lock(*app);
    stored = app->token;
  }
  // The table is refreshed only when the token differs from the stored one, so the code below is
  // looked up among this token's lines.
  if (token != stored) {
    if (Error err = co_await Update(token)) co_return err;
  }
  Point line;
  {
    std::shared_lock lock(*app);
    auto it = app->points.find(code);
    if (it == app->points.end()) co_return Error::Text("指定代理服务不可用");
    // The line is copied out so the request below runs without holding the lock.
    line = it->second;
  }
  const std::string uri = "/v0/access/" + PathSegmentEscape(line.Code) + "/" + PathSegmentEscape(token) + "/" +
                          PathSegmentEscape(app->appid);
  const Accessor service = accessor(*app);
  if (Error err = co_await service.Get(uri)) co_return err;

  std::unique_lock lock(*app);
  // The chosen line's address is recorded and its cipher handed to the pool under the same
  // exclusive lock.
  app->point = line.Addr;
  // The pool's own lock is the innermost one.
  preparePool->SetAddress(line.Cipher);
  co_return Error();
}

Error context::AccessDel(const std::string& token, const std::string& code) {
  std::unique_lock lock(*app);
  // Deleting requires the token of the last refresh, and no request is made.
  if (token != app->token) return Error::Text("令牌伪造");
  auto it = app->points.find(code);
  if (it == app->points.end()) return Error::Text("指定代理服务不可用");
  // Only when the deleted line is the one in use are the current address cleared and the pool
  // given an empty address; otherwise the call succeeds with no change.
  if (it->second.Addr == app->point) {
    app->point.clear();
    preparePool->SetAddress("");
  }
  return Error();
}

}  // namespace zq::zqld
