/*
 * Decodes the account service's line table from JSON into Points. Any shape it does not accept
 * becomes an invalid_argument error prefixed "decode reply: ".
 */
#include "zqld/point_decode.h"

#include "util/net.h"

namespace zq::zqld {

namespace {

Error decodeError(std::string text) { return Error(net::error::invalid_argument, "decode reply: " + std::move(text)); }

Error decodePoint(const nlohmann::json& j, Point& p) {
  // A null element yields an empty Point, which the caller still appends.
  if (j.is_null()) return Error();
  if (!j.is_object()) return decodeError("a line is not a JSON object");
  for (auto [key, field] : {std::pair{"code", &p.Code}, {"name", &p.Name}, {"addr", &p.Addr}, {"cipher", &p.Cipher}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    // One present non-string field fails the whole table, which then comes back empty.
    if (!it->is_string()) return decodeError(std::string("line field \"") + key + "\" is not a text");
    *field = it->get<std::string>();
  }
  return Error();
}

}  // namespace

std::pair<std::vector<Point>, Error> decodePoints(const nlohmann::json& data) {
  std::vector<Point> points;
  if (data.is_null()) return {std::move(points), Error()};
  if (!data.is_array()) return {{}, decodeError("lines are not a JSON array")};
  for (const auto& j : data) {
    Point p;
    if (Error err = decodePoint(j, p)) return {{}, err};
    points.push_back(std::move(p));
  }
  return {std::move(points), Error()};
}

}  // namespace zq::zqld
