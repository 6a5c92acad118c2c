#pragma once
// What the local-API tests share: a raw HTTP/1.1 exchange (bytes as they travel), a
// scratch document root, and the stand-in account service as a child process.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/process.h"

namespace zq::testing {

struct HTTPAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a fresh connection with "Connection: close"; the answer read to its end.
HTTPAnswer httpRequest(const std::string& addr, const std::string& method, const std::string& target,
                       const std::vector<std::string>& extraHeaders = {});
inline HTTPAnswer httpGet(const std::string& addr, const std::string& target) {
  return httpRequest(addr, "GET", target);
}

// A directory under /tmp, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
  void write(const std::string& name, const std::string& text) const;
};

// A document root with the shipped pac.js and index.html, and "page.txt" and "sub/a.txt".
// No blocks.txt: the block list starts empty.
void fillDocRoot(const TempDir& root);
// Daemon arguments for that root, with the GeoIP database of the build's document root.
std::vector<std::string> rootArgs(const TempDir& root);

// zq-account with this configuration JSON and extra flags; its address in `addr`.
struct AccountService {
  AccountService(const std::string& configJSON, std::vector<std::string> flags = {});
  std::unique_ptr<Process> process;
  std::string addr;
  TempDir dir;
  // The paths it was asked for, from its -log lines, in order; waits (a few seconds at
  // most) until at least `atLeast` have been read from its output.
  std::vector<std::string> paths(size_t atLeast = 0);
};

// The JSON of a curl GET's body (curl is the client a user would use).
std::string curlGet(const std::string& url);

}  // namespace zq::testing
