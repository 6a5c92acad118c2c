// The account service's reply to the line-table request, as Update reads it: the
// envelope judged, then its "data" decoded into lines. A decoded line holds exactly the
// texts its object held; anything else fails with a "decode reply: " text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "util/accessor.h"
#include "zqld/point_decode.h"

namespace {

using zq::fuzz::check;

// The text at key, or empty for a missing key or a null; false when it is no text.
bool field(const nlohmann::json& line, const char* key, std::string& text) {
  text.clear();
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  text = it->get<std::string>();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  nlohmann::json payload;
  zq::Error judged = zq::JudgeReply(body, &payload);
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (judged) {
    if (judged.code() == boost::asio::error::invalid_argument) check(judged.text().starts_with("decode reply: "));
    return 0;
  }
  check(reply.is_object() && reply.contains("data") && reply.at("status_code") == 200);

  auto [points, err] = zq::zqld::decodePoints(payload);
  if (err) {
    check(err.text().starts_with("decode reply: ") && points.empty());
    check(!payload.is_null());
    return 0;
  }
  check(payload.is_null() ? points.empty() : payload.is_array() && points.size() == payload.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const nlohmann::json& line = payload[i];
    if (line.is_null()) {
      check(points[i].Code.empty() && points[i].Name.empty() && points[i].Addr.empty() && points[i].Cipher.empty());
      continue;
    }
    std::string text;
    check(line.is_object());
    check(field(line, "code", text) && points[i].Code == text);
    check(field(line, "name", text) && points[i].Name == text);
    check(field(line, "addr", text) && points[i].Addr == text);
    check(field(line, "cipher", text) && points[i].Cipher == text);
  }
  return 0;
}
