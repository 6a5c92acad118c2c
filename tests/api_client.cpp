/*
 * Sends one raw HTTP request and splits the answer into a status, lower-cased headers and a body.
 * It also provides scratch directories and fills a document root with the daemon flags that point
 * at it. The account service runs as a child process, and its listening address and the paths it
 * was asked for are both read from its stderr.
 */
#include "tests/api_client.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <regex>

#include "tests/support/servers.h"

namespace zq::testing {

HTTPAnswer httpRequest(const std::string& addr, const std::string& method, const std::string& target,
                       const std::vector<std::string>& extraHeaders) {
  RawClient c(addr);
  HTTPAnswer a;
  if (!c.connected()) return a;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n";
  for (const auto& h : extraHeaders) req += h + "\r\n";
  c.send(req + "\r\n");
  // Reads until the server closes, taking at most 64 MiB and waiting at most 10 seconds;
  // "Connection: close" makes the close mark the end of the answer.
  auto bytes = c.recv(64 << 20, 10s);
  a.raw.assign(bytes.begin(), bytes.end());
  auto headEnd = a.raw.find("\r\n\r\n");
  // An answer with no blank line, or one shorter than a status line, keeps status 0 and an empty
  // body.
  if (headEnd == std::string::npos || a.raw.size() < 12) return a;
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11, giving 200.
  a.status = std::stoi(a.raw.substr(9, 3));
  a.body = a.raw.substr(headEnd + 4);
  size_t line = a.raw.find("\r\n") + 2;
  while (line < headEnd) {
    size_t end = a.raw.find("\r\n", line);
    std::string h = a.raw.substr(line, end - line);
    auto colon = h.find(':');
    std::string name = h.substr(0, colon);
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // The value starts two characters after the colon, skipping ": "; a line with nothing after it
    // gets an empty value, and a repeated name keeps the last one.
    a.headers[name] = colon + 2 <= h.size() ? h.substr(colon + 2) : "";
    line = end + 2;
  }
  return a;
}

TempDir::TempDir() {
  // The pid separates test processes running at once, and the counter separates directories made
  // within one process, e.g. zq-api-4242-0 and zq-api-4242-1.
  static std::atomic<int> counter{0};
  path = std::filesystem::temp_directory_path() /
         ("zq-api-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::filesystem::create_directories((path / name).parent_path());
  std::ofstream(path / name, std::ios::binary) << text;
}

void fillDocRoot(const TempDir& root) {
  for (const char* name : {"pac.js", "index.html"}) {
    // With default options copy_file throws if the target exists, so a root can be filled only
    // once.
    std::filesystem::copy_file(std::filesystem::path(docRoot()) / name, root.path / name);
  }
  root.write("page.txt", "0123456789abcdef");
  root.write("sub/a.txt", "in sub");
}

std::vector<std::string> rootArgs(const TempDir& root) {
  return {"-root=" + root.path.string(), "-geo=" + docRoot() + "/GeoIP.dat"};
}

AccountService::AccountService(const std::string& configJSON, std::vector<std::string> flags) {
  dir.write("account.json", configJSON);
  std::vector<std::string> argv{
      binPath("zq-account"), "-listen", "127.0.0.1:0", "-config", (dir.path / "account.json").string(), "-log"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  process = std::make_unique<Process>(argv);
  // Waiting for the newline after the prefix makes sure the whole address line has arrived before
  // it is parsed.
  process->waitForStderr("account: listening on ");
  process->waitForStderr("\n");
  addr = listeningAddress(process->stderrText(), "account");
}

std::vector<std::string> AccountService::paths(size_t atLeast) {
  static const std::regex line("zq-account: GET (\\S+)\n");
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::vector<std::string> out;
    std::string log = process->stderrText();
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
    // At the deadline it returns whatever it found, which may be fewer paths than asked for.
    if (out.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(5ms);
  }
}

std::string curlGet(const std::string& url) {
  // --noproxy "*" keeps a proxy set in the environment out of the way; only stdout is returned.
  auto r = run({"/usr/bin/curl", "-sS", "--noproxy", "*", url});
  return r.out;
}

}  // namespace zq::testing
