// Security checks against the built daemon: nothing secret in its log, its answers or its
// files; no climb out of the document root; listeners only on the addresses given.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/api_client.h"
#include "tests/support/daemon.h"
#include "tests/support/servers.h"

using namespace zq::testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Long and distinctive, so that a find is never chance.
constexpr const char* kToken = "zqtok-Q7vX2mL9pR4sT8wY1nB6cD3fG5hJ0kZ";
constexpr const char* kWrongToken = "zqbad-W3eR5tY7uI9oP2aS4dF6gH8jK0lXcVb";
constexpr const char* kSecret = "5ec4e7a9d1c0ffee8b2f6a3d7e9c1b40";
constexpr const char* kClientSecret = "client-secret-for-security-test";

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string percentEncodeAll(std::string_view s, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Decodes every well-formed %XX and leaves everything else, so mixed and partial
// encodings come out plain.
std::string lenientDecode(std::string_view s) {
  auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What of `secret` shows in `haystack`: raw, percent-encoded byte by byte, encoded once
// or twice in any mix, or a 12-character piece of it (a cut-off copy). Empty: nothing.
std::string findLeak(const std::string& haystack, const std::string& secret) {
  const std::string once = lenientDecode(haystack);
  const std::string twice = lenientDecode(once);
  for (const std::string* h : {&haystack, &once, &twice}) {
    if (h->find(secret) != std::string::npos) return "the whole of it";
    if (upper(*h).find(upper(secret)) != std::string::npos) return "the whole of it, case folded";
    for (size_t i = 0; i + 12 <= secret.size(); ++i) {
      if (h->find(secret.substr(i, 12)) != std::string::npos) return "the piece \"" + secret.substr(i, 12) + "\"";
    }
  }
  for (bool up : {true, false}) {
    if (haystack.find(percentEncodeAll(secret, up)) != std::string::npos) return "its percent-encoded form";
  }
  return "";
}

void expectNoLeak(const std::string& where, const std::string& haystack) {
  for (const char* s : {kToken, kWrongToken, kSecret}) {
    std::string leak = findLeak(haystack, s);
    EXPECT_TRUE(leak.empty()) << where << " holds " << leak << " of " << s << ":\n" << haystack;
  }
}

// Files the process holds open for writing, from /proc/<pid>/fd and fdinfo.
std::vector<fs::path> filesOpenForWriting(pid_t pid) {
  std::vector<fs::path> out;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (ec || !fs::is_regular_file(target, ec)) continue;
    std::ifstream info(proc / "fdinfo" / fd.path().filename());
    std::string key;
    std::string flags;
    while (info >> key) {
      if (key == "flags:") {
        info >> flags;
        break;
      }
    }
    if (!flags.empty() && (std::stoul(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY) out.push_back(target);
  }
  return out;
}

// The web server behind the line: keeps every request it gets and answers each one.
struct Origin {
  Origin()
      : server([this](int fd) {
          std::string request = readUntil(fd, "\r\n\r\n");
          {
            std::lock_guard lock(mu);
            requests += request;
          }
          sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nfar side");
        }) {}
  std::string seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::mutex mu;
  std::string requests;
  LoopbackServer server;
};

ProcessOptions secretEnv() {
  ProcessOptions o;
  o.env["ZQLD_SECRET"] = kSecret;
  o.env["ZQLD_CIPHER"] = "aes-256-cfb";
  return o;
}

// The whole road of a user against the real daemon, the stand-in account service and
// the stand-in line; every answer and the daemon's output are kept for the scan.
class SecretsStayInside : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = std::make_unique<Process>(std::vector<std::string>{binPath("zq-line"), "-listen", "127.0.0.1:0", "-tunnel",
                                                               "127.0.0.1:0", "-token", kToken, "-map",
                                                               origin_.server.addr()},
                                      secretEnv());
    ASSERT_TRUE(line_->waitForStderr("zq-line tunnel: listening on ")) << line_->stderrText();
    line_->waitForStderr("\n", 1s);
    const std::string stream = listeningAddress(line_->stderrText(), "zq-line");
    const std::string tunnel = listeningAddress(line_->stderrText(), "zq-line tunnel");
    ASSERT_FALSE(tunnel.empty()) << line_->stderrText();

    json config = {{"secret", kClientSecret},
                   {"issue", kToken},
                   {"accounts",
                    {{kToken,
                      {{"lines", json::array({{{"code", "far"}, {"name", "远方"}, {"addr", stream}, {"cipher", tunnel}}})}}}}}};
    account_ = std::make_unique<AccountService>(config.dump());
    ASSERT_FALSE(account_->addr.empty()) << account_->process->stderrText();

    fillDocRoot(root_);
    auto args = rootArgs(root_);
    args.push_back("-auth=" + account_->addr);
    ProcessOptions env = secretEnv();
    env.cwd = cwd_.path.string();
    daemon_ = startDaemon(args, env);
    ASSERT_FALSE(daemon_.http.empty()) << daemon_.process->stderrText();
  }

  // One API request; its whole answer, head and body, is kept.
  json api(const std::string& target, const std::string& method = "GET") {
    HTTPAnswer a = httpRequest(daemon_.http, method, target);
    answers_.emplace_back(method + " " + std::to_string(answers_.size()), a.raw);
    EXPECT_NE(a.status, 0) << target;
    return json::parse(a.body, nullptr, false);
  }
  int code(const std::string& target) {
    json j = api(target);
    return j.is_object() ? j.value("status_code", 0) : -1;
  }

  void scanEverything() {
    for (const auto& f : filesOpenForWriting(daemon_.process->pid())) expectNoLeak("open file " + f.string(), readFile(f));
    ASSERT_EQ(daemon_.stop(), 0);
    expectNoLeak("daemon stderr", daemon_.process->stderrText());
    expectNoLeak("daemon stdout", daemon_.process->stdoutText());
    for (const auto& [what, raw] : answers_) expectNoLeak("answer to request " + what, raw);
    for (const TempDir* dir : {&cwd_, &root_}) {
      for (const auto& f : fs::recursive_directory_iterator(dir->path)) {
        if (f.is_regular_file() && f.file_size() < (16u << 20)) expectNoLeak("file " + f.path().string(), readFile(f));
      }
    }
    // The token ends at the line: never passed on to the destination.
    expectNoLeak("requests the destination got", origin_.seen());
  }

  Origin origin_;
  std::unique_ptr<Process> line_;
  std::unique_ptr<AccountService> account_;
  TempDir root_, cwd_;
  Daemon daemon_;
  std::vector<std::pair<std::string, std::string>> answers_;  // which request, whole answer
};

TEST_F(SecretsStayInside, FullRoadLeavesNoTokenOrSecretInLogAnswersOrFiles) {
  const std::string tok = kToken;
  const json appid = api("/v0/appid")["data"]["appid"];
  ASSERT_TRUE(appid.is_string());
  json issued = json::parse(curlGet("http://" + account_->addr + "/v0/token/" + kClientSecret + "/SERIAL/" +
                                    appid.get<std::string>() + "/1.2.1"),
                            nullptr, false);
  ASSERT_EQ(issued["data"]["token"], tok) << issued;

  // Sign in, take the line, edit the block list.
  ASSERT_EQ(code("/v0/proxies?token=" + tok), 200);
  ASSERT_EQ(code("/v0/access/set?token=" + tok + "&code=far"), 200);
  EXPECT_EQ(code("/addblock?domain=far.test"), 200);
  EXPECT_EQ(code("/addblock?domain=gone.test"), 200);
  EXPECT_EQ(code("/delblock?domain=gone.test"), 200);
  EXPECT_EQ(code("/blocklist"), 200);
  api("/proxy.pac");
  api("/");

  // Traffic over both transports; the line knows the token, so an answer proves it went.
  {
    RawClient c(daemon_.sock);
    ASSERT_TRUE(socksConnect(c, socksConnectDomain("far.test", 80)));
    c.send("GET /socks HTTP/1.1\r\nHost: far.test\r\nConnection: close\r\n\r\n");
    std::string got = text(c.recv(1 << 16));
    EXPECT_NE(got.find("far side"), std::string::npos) << got;
    answers_.emplace_back("through SOCKS5", got);
  }
  {
    RawClient c(daemon_.proxy);
    c.send("GET http://far.test/tunnel HTTP/1.1\r\nHost: far.test\r\nConnection: close\r\n\r\n");
    std::string got = text(c.recv(1 << 16));
    EXPECT_NE(got.find("far side"), std::string::npos) << got;
    answers_.emplace_back("through the HTTP proxy", got);
  }

  // The token in odd places of the query: all of it still reaches the service.
  const std::string encoded = percentEncodeAll(tok, true);
  EXPECT_EQ(code("/v0/proxies?token=" + encoded), 200);
  EXPECT_EQ(code("/v0/proxies?token=" + tok + "&token=" + tok), 200);
  EXPECT_EQ(code("/v0/proxies?next=/v0/proxies/" + tok + "/x;token=" + percentEncodeAll(tok, false)), 200);
  EXPECT_EQ(code("http://" + daemon_.http + "/v0/proxies?token=" + tok), 200);
  EXPECT_EQ(code("/v0/access/set?code=far&token=" + encoded + "&token=" + tok), 200);
  // Encoded twice, it decodes to a token the service does not know.
  EXPECT_EQ(code("/v0/proxies?token=" + percentEncodeAll(encoded, false)), 500);
  // The static route, a refused method and a path error with the token in the query.
  api("/page.txt?token=" + tok);
  api("/v0/proxies/?token=" + tok);
  api("/v0/proxies?token=" + tok, "POST");
  api("/v0/pro%zzxies?token=" + tok);

  // Failures: a wrong token, malformed escapes next to the token.
  const std::string wrong = kWrongToken;
  EXPECT_EQ(code("/v0/proxies?token=" + wrong), 500);
  EXPECT_EQ(code("/v0/access/set?token=" + wrong + "&code=far"), 500);
  EXPECT_EQ(code("/v0/access/del?token=" + wrong + "&code=far"), 500);
  EXPECT_EQ(code("/v0/proxies?token=" + tok + "%zz"), 401);
  EXPECT_EQ(code("/v0/proxies?token=%" + tok), 401);
  EXPECT_EQ(code("/v0/access/set?token=" + tok + "&code=%G"), 500);
  EXPECT_EQ(code("/v0/access/del?token=" + wrong + "%"), 500);

  EXPECT_EQ(code("/v0/access/del?token=" + tok + "&code=far"), 200);
  // The road really ran: both transports reached the destination, the log holds its events.
  EXPECT_NE(origin_.seen().find("GET /socks "), std::string::npos) << origin_.seen();
  EXPECT_NE(origin_.seen().find("/tunnel "), std::string::npos) << origin_.seen();
  const std::string log = daemon_.process->stderrText();
  EXPECT_NE(log.find("update proxies: [{far 远方 "), std::string::npos) << log;
  EXPECT_NE(log.find("error: failed to parse request params - "), std::string::npos) << log;
  scanEverything();
}

// A service whose reply is cut off inside a text that quotes the request's path (token
// included): the failure is named, the path is not echoed.
TEST(SecretsInFailures, BrokenReplyQuotingThePathIsNotEchoed) {
  LoopbackServer service([](int fd) {
    std::string request = readUntil(fd, "\r\n\r\n");
    std::string line = request.substr(0, request.find("\r\n"));
    std::string body = R"({"status_code":404,"status_txt":"no route for )" + line;
    sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
  TempDir root;
  fillDocRoot(root);
  auto args = rootArgs(root);
  args.push_back("-auth=" + service.addr());
  Daemon daemon = startDaemon(args, secretEnv());
  ASSERT_FALSE(daemon.http.empty()) << daemon.process->stderrText();

  for (const std::string& target : {"/v0/proxies?token=" + std::string(kToken),
                                   "/v0/access/set?code=far&token=" + std::string(kWrongToken)}) {
    HTTPAnswer a = httpRequest(daemon.http, "GET", target);
    json j = json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << a.raw;
    EXPECT_EQ(j["status_code"], 500) << a.raw;
    EXPECT_TRUE(j["status_txt"].get<std::string>().starts_with("decode reply: ")) << a.raw;
    expectNoLeak("answer to request " + std::to_string(service.accepted()), a.raw);
  }
  EXPECT_EQ(service.accepted(), 2);
  ASSERT_EQ(daemon.stop(), 0);
  expectNoLeak("daemon stderr", daemon.process->stderrText());
}

// A start-up failure prints its reason, never the secret beside it: a method neither
// transport knows.
TEST(SecretsInFailures, StartUpFailureDoesNotShowTheSecret) {
  ProcessOptions env = secretEnv();
  env.env["ZQLD_CIPHER"] = "no-such-method";
  auto r = run({binPath("zqld"), "-proxy=127.0.0.1:0", "-http=127.0.0.1:0", "-sock=127.0.0.1:0",
                "-root=" + docRoot()},
               env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("no-such-method"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("listening on"), std::string::npos) << r.err;
  expectNoLeak("output with no-such-method", r.out + r.err);
}

// A document root inside a folder that also holds what must stay out of reach: a file
// beside the root, and a folder beside it with an index page of its own.
class StaticRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    outer_.write("sibling-secret.txt", kSiblingBytes);
    outer_.write("private/index.html", kSiblingBytes);
    outer_.write("root/page.txt", "inside the root");
    outer_.write("root/dir/a.txt", "inside dir");
    daemon_ = startDaemon({"-root=" + root_.string(), "-geo=" + docRoot() + "/GeoIP.dat",
                           "-auth=127.0.0.1:" + std::to_string(freePort())});
    ASSERT_FALSE(daemon_.http.empty()) << daemon_.process->stderrText();
  }
  void TearDown() override {
    if (daemon_.process) daemon_.stop();
  }

  static constexpr const char* kSiblingBytes = "SIBLING-BYTES-that-must-never-be-served-7f3e";
  TempDir outer_;
  fs::path root_ = outer_.path / "root";
  Daemon daemon_;
};

TEST_F(StaticRoute, NoTargetClimbsOutOfTheDocumentRoot) {
  // The fixture serves what lies inside.
  HTTPAnswer inside = httpGet(daemon_.http, "/page.txt");
  ASSERT_EQ(inside.body, "inside the root") << inside.raw;

  const std::string abs = "http://" + daemon_.http;
  const std::vector<std::string> targets = {
      "/../sibling-secret.txt", "/%2e%2e/sibling-secret.txt", "/%2E%2E/sibling-secret.txt",
      "/..%2fsibling-secret.txt", "/%2e%2e%2fsibling-secret.txt", "/..%2Fsibling-secret.txt",
      "/..\\sibling-secret.txt", "/..%5csibling-secret.txt", "/..%5Csibling-secret.txt",
      "/.%2e/sibling-secret.txt", "/%2e./sibling-secret.txt", "/./../sibling-secret.txt",
      "/dir/../../sibling-secret.txt", "/dir/%2e%2e/%2e%2e/sibling-secret.txt", "/page.txt/../../sibling-secret.txt",
      "/%252e%252e/sibling-secret.txt", "/%c0%ae%c0%ae/sibling-secret.txt", "/..;/sibling-secret.txt",
      "/...//sibling-secret.txt", "//sibling-secret.txt", "//../sibling-secret.txt", "../sibling-secret.txt",
      "..%2fsibling-secret.txt", "sibling-secret.txt", "/%00", "/index%00.html", "/page.txt%00",
      "/..%00/sibling-secret.txt", "/..%00", "/..%00/", "/dir/..%00/..%00/sibling-secret.txt",
      "/../private/", "/%2e%2e/private/index.html", "/..%00/private/", "/../private%00/",
      abs + "/../sibling-secret.txt", abs + "/%2e%2e/sibling-secret.txt", "http://x/..%2fsibling-secret.txt",
      "http://x/..%00/", "http:/../sibling-secret.txt", "*",
  };
  for (const auto& target : targets) {
    for (const char* method : {"GET", "HEAD"}) {
      HTTPAnswer a = httpRequest(daemon_.http, method, target);
      EXPECT_NE(a.status, 0) << method << " " << target << ": no answer";
      EXPECT_EQ(a.status >= 200 && a.status < 300 && a.body.find("sibling") != std::string::npos, false)
          << method << " " << target << " lists the folder above the root:\n" << a.raw;
      EXPECT_EQ(a.raw.find(kSiblingBytes), std::string::npos) << method << " " << target << ":\n" << a.raw;
      EXPECT_NE(a.status, 500) << method << " " << target << ":\n" << a.raw;
    }
  }
  ASSERT_TRUE(daemon_.process->running()) << daemon_.process->stderrText();
  EXPECT_EQ(httpGet(daemon_.http, "/v0/appid").status, 200);
}

// A socket from /proc/net/tcp or tcp6: the local address and port and its state.
struct ProcSocket {
  std::string host;
  int port = 0;
  bool listening = false;
  unsigned long inode = 0;
};

std::vector<ProcSocket> procSockets(const char* file, bool v6) {
  std::vector<ProcSocket> out;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retrans, uid, timeout;
    ProcSocket s;
    f >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> s.inode;
    auto colon = local.find(':');
    std::string hex = local.substr(0, colon);
    // Each 32-bit word is printed in host order.
    unsigned char bytes[16];
    for (size_t w = 0; w < hex.size() / 8; ++w) {
      std::uint32_t word = std::uint32_t(std::stoul(hex.substr(w * 8, 8), nullptr, 16));
      std::memcpy(bytes + w * 4, &word, 4);
    }
    char name[INET6_ADDRSTRLEN];
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, name, sizeof name);
    s.host = name;
    s.port = std::stoi(local.substr(colon + 1), nullptr, 16);
    s.listening = state == "0A";
    out.push_back(s);
  }
  return out;
}

std::set<unsigned long> socketInodes(pid_t pid) {
  std::set<unsigned long> out;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) out.insert(std::stoul(target.substr(8)));
  }
  return out;
}

// "host:port" of every listening socket the process holds, in one text for the checks.
std::multiset<std::string> listeningOf(pid_t pid) {
  std::multiset<std::string> out;
  const auto inodes = socketInodes(pid);
  for (auto [file, v6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
    for (const auto& s : procSockets(file, v6)) {
      if (s.listening && inodes.count(s.inode)) out.insert(s.host + " " + std::to_string(s.port));
    }
  }
  return out;
}

struct BindCase {
  const char* name;
  std::vector<std::string> flags;  // {proxy, http, sock}; "%p" stands for a free port
  std::vector<std::string> hosts;  // where each must listen, in the same order
};

TEST(Listeners, BindOnlyTheAddressesGiven) {
  const BindCase cases[] = {
      {"three loopback addresses", {"127.0.0.2:0", "127.0.0.3:0", "127.0.0.4:%p"}, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}},
      {"a name and IPv6 loopback", {"localhost:%p", "[::1]:0", "127.0.0.1:0"}, {"127.0.0.1", "::1", "127.0.0.1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> flags = c.flags;
    std::vector<int> fixedPort(3, 0);
    for (size_t i = 0; i < 3; ++i) {
      if (auto at = flags[i].find("%p"); at != std::string::npos) {
        fixedPort[i] = freePort();
        flags[i].replace(at, 2, std::to_string(fixedPort[i]));
      }
    }
    Daemon d = startDaemon({"-proxy=" + flags[0], "-http=" + flags[1], "-sock=" + flags[2],
                            "-auth=127.0.0.1:" + std::to_string(freePort())});
    ASSERT_FALSE(d.sock.empty()) << c.name << "\n" << d.process->stderrText();
    const std::string logged[] = {d.proxy, d.http, d.sock};
    std::multiset<std::string> want;
    for (size_t i = 0; i < 3; ++i) {
      int port = portOf(logged[i]);
      if (fixedPort[i]) {
        EXPECT_EQ(port, fixedPort[i]) << c.name << ": " << logged[i];
      }
      want.insert(c.hosts[i] + " " + std::to_string(port));
    }
    auto got = listeningOf(d.process->pid());
    EXPECT_EQ(got, want) << c.name << "\n" << d.process->stderrText();
    for (const auto& g : got) {
      EXPECT_FALSE(g.starts_with("0.0.0.0 ") || g.starts_with(":: ")) << c.name << ": " << g;
    }
    EXPECT_EQ(d.stop(), 0);
  }
}

bool portFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(std::uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

TEST(Listeners, DefaultRunBindsOnlyLoopback) {
  for (int port : {9778, 9678, 9578}) {
    if (!portFree(port)) {
      GTEST_SKIP() << "default port " << port << " is in use on this machine";
    }
  }
  Process p({binPath("zqld"), "-root=" + docRoot(), "-auth=127.0.0.1:" + std::to_string(freePort())}, secretEnv());
  for (const char* name : {"proxy", "httpd", "sockd"}) {
    if (p.waitForStderr(std::string(name) + ": listening on ")) continue;
    // Someone took a default port after the check above.
    if (p.stderrText().find("fatal: listen") != std::string::npos) {
      GTEST_SKIP() << p.stderrText();
    }
    FAIL() << p.stderrText();
  }
  const std::multiset<std::string> want = {"127.0.0.1 9778", "127.0.0.1 9678", "127.0.0.1 9578"};
  EXPECT_EQ(listeningOf(p.pid()), want) << p.stderrText();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
