// CleanPath on any decoded request path: the result is rooted and clean, keeps only
// segments the path had, and joined to a document root it never names anything outside.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "zqld/static_files.h"

namespace {

using zq::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string clean = zq::zqld::CleanPath(path);

  check(!clean.empty() && clean.front() == '/');
  check(clean == "/" || clean.back() != '/');
  check(zq::zqld::CleanPath(clean) == clean);
  std::string padded = "/" + std::string(path) + "/";
  if (clean != "/") {
    for (std::size_t start = 1; start <= clean.size();) {
      std::size_t end = clean.find('/', start);
      if (end == std::string::npos) end = clean.size();
      std::string_view seg = std::string_view(clean).substr(start, end - start);
      check(!seg.empty() && seg != "." && seg != "..");
      check(padded.find("/" + std::string(seg) + "/") != std::string::npos);
      start = end + 1;
    }
  }

  const std::filesystem::path root = "/srv/zq/docroot";
  const std::filesystem::path joined = (root.string() + clean);
  const std::string normal = joined.lexically_normal().string();
  check(normal.starts_with(root.string()) &&
        (normal.size() == root.string().size() || normal[root.string().size()] == '/'));
  return 0;
}
