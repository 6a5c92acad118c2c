// The daemon under concurrent use, in this process so that ThreadSanitizer sees all of
// its threads: clients go through the routes while the line selection and the block
// list change under them. Every loop is bounded in count and in time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <shared_mutex>
#include <thread>

#include "tests/api_client.h"
#include "tests/support/daemon.h"
#include "tests/support/servers.h"
#include "util/runtime.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

using namespace zq::testing;
using zq::zqld::LocalApp;

namespace {

constexpr const char* kToken = "concurrency-token";
// Each test's busy phase; the bounded counts usually end it first.
constexpr auto kBusyFor = 3s;

using Clock = std::chrono::steady_clock;

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

size_t countOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// An origin web server that answers every request with the path it was asked for.
LoopbackServer pathOrigin() {
  return LoopbackServer([](int fd) {
    std::string head = readUntil(fd, "\r\n\r\n");
    if (head.find("\r\n\r\n") == std::string::npos) return;
    auto start = head.find(' ') + 1;
    std::string body = "asked for " + head.substr(start, head.find(' ', start) - start);
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    body);
  });
}

// A stand-in line with both endpoints on `method`; addresses read from its log.
struct Line {
  explicit Line(const std::string& method) {
    ProcessOptions env;
    env.env["ZQLD_SECRET"] = kTestSecret;
    env.env["ZQLD_CIPHER"] = method;
    process = std::make_unique<Process>(
        std::vector<std::string>{binPath("zq-line"), "-listen", "127.0.0.1:0", "-tunnel", "127.0.0.1:0", "-token", kToken},
        env);
    process->waitForStderr("zq-line tunnel: listening on ");
    for (int i = 0; i < 100 && (stream.empty() || tunnel.empty()); ++i) {
      process->waitForStderr("\n", 100ms);
      stream = listeningAddress(process->stderrText(), "zq-line");
      tunnel = listeningAddress(process->stderrText(), "zq-line tunnel");
    }
  }
  std::unique_ptr<Process> process;
  std::string stream, tunnel;
};

// The daemon on four runtime threads with a fast refresh timer, the account service and
// two lines, "a" and "b".
class Concurrency : public ::testing::Test {
 protected:
  virtual std::string method() const { return "aes-256-cfb"; }

  void SetUp() override {
    a_ = std::make_unique<Line>(method());
    b_ = std::make_unique<Line>(method());
    ASSERT_FALSE(a_->tunnel.empty()) << a_->process->stderrText();
    ASSERT_FALSE(b_->tunnel.empty()) << b_->process->stderrText();
    account_ = std::make_unique<AccountService>(std::string("{\"accounts\":{\"") + kToken + "\":{\"lines\":[" +
                                                lineJSON("a", *a_) + "," + lineJSON("b", *b_) + "]}}}");
    ASSERT_FALSE(account_->addr.empty()) << account_->process->stderrText();

    auto options = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
    options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
    options->HTMLDocRoot = docRoot();
    options->Cipher = method();
    options->Secret = kTestSecret;
    options->AUTHAddress = account_->addr;
    // The refresh timer rewrites the table and the token under the clients too.
    options->UpdateInterval = 50ms;
    runtime_.Start();
    app_ = zq::zqld::newLocalApp(runtime_.context(), options);
    app_->Main();
    auto port = [](const auto& listener) { return "127.0.0.1:" + std::to_string(listener->local_endpoint().port()); };
    proxy_ = port(app_->proxyListener);
    http_ = port(app_->httpListener);
    sock_ = port(app_->sockListener);
    ASSERT_EQ(api("/v0/proxies?token=" + std::string(kToken)), 200);
  }

  void TearDown() override {
    if (app_) app_->Exit();
    runtime_.Stop();
  }

  static std::string lineJSON(const std::string& code, const Line& line) {
    return "{\"code\":\"" + code + "\",\"name\":\"" + code + "\",\"addr\":\"" + line.stream + "\",\"cipher\":\"" +
           line.tunnel + "\"}";
  }

  // The status code of a local-API answer, 0 when it is not one.
  int api(const std::string& target) {
    auto reply = nlohmann::json::parse(httpGet(http_, target).body, nullptr, false);
    return reply.is_object() ? reply.value("status_code", 0) : 0;
  }
  int lineOp(const std::string& op, const std::string& code) {
    return api("/v0/access/" + op + "?token=" + std::string(kToken) + "&code=" + code);
  }

  zq::zqld::BlockList& blocks() { return *app_->ctx().blocks; }

  std::unique_ptr<Line> a_, b_;
  std::unique_ptr<AccountService> account_;
  zq::Runtime runtime_{4};
  std::unique_ptr<LocalApp> app_;
  std::string proxy_, http_, sock_;
};

// Bytes that differ per client and per round, so that a crossed stream shows.
std::string payload(int client, int round) {
  std::string tag = "<" + std::to_string(client) + "/" + std::to_string(round) + ">";
  std::string out;
  while (out.size() < 9000) out += tag;
  return out;
}

// Both tunnel methods: an rc4 connection clones the one shared template, a block cipher
// starts from the key alone.
class ConcurrencyLineSwitch : public Concurrency, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string method() const override { return GetParam(); }
};

TEST_P(ConcurrencyLineSwitch, ClientsKeepTheirBytesWhileTheLineChanges) {
  auto echo = LoopbackServer::echo();
  auto origin = pathOrigin();
  blocks().Set("loop.test");
  ASSERT_EQ(lineOp("set", "a"), 200);

  const auto deadline = Clock::now() + kBusyFor;
  std::atomic<bool> stop{false};
  std::atomic<int> socksOK{0}, httpOK{0}, httpNoLine{0};
  std::mutex faultsMu;
  std::vector<std::string> faults;
  auto fault = [&](std::string what) {
    std::lock_guard lock(faultsMu);
    faults.push_back(std::move(what));
  };

  std::vector<std::thread> clients;
  // SOCKS5: remote through whichever line is selected, direct while none is; the echo
  // comes back either way.
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < 25 && Clock::now() < deadline; ++round) {
        RawClient client(sock_);
        if (!socksConnect(client, socksConnectDomain("loop.test", std::uint16_t(echo.port())))) {
          fault("socks " + std::to_string(c) + ": no reply");
          continue;
        }
        std::string sent = payload(c, round);
        client.send(sent);
        if (text(client.recv(sent.size())) != sent) fault("socks " + std::to_string(c) + ": wrong echo");
        else ++socksOK;
      }
    });
  }
  // HTTP proxy: through the tunnel of the selected line, or the fixed 500 while none is.
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < 20 && Clock::now() < deadline; ++round) {
        std::string host = "loop.test:" + std::to_string(origin.port());
        std::string path = "/c" + std::to_string(c) + "r" + std::to_string(round);
        RawClient client(proxy_);
        client.send("GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        client.shutdownWrite();
        std::string answer = text(client.recv(65536));
        if (answer.ends_with("\r\n\r\nasked for " + path)) ++httpOK;
        else if (answer.starts_with("HTTP/1.1 500") && answer.find("missing address") != std::string::npos) ++httpNoLine;
        else fault("http " + path + ": " + answer.substr(0, 200));
      }
    });
  }
  // What the front ends read: the selection and the pool's address change together.
  std::atomic<int> torn{0};
  std::thread reader([&] {
    const std::set<std::pair<std::string, std::string>> whole{{"", ""}, {a_->stream, a_->tunnel}, {b_->stream, b_->tunnel}};
    while (!stop) {
      std::shared_lock lock(*app_);
      if (!whole.contains({app_->point, app_->ctx().preparePool->Address()}) || app_->token != kToken) ++torn;
    }
  });

  // Select, switch, release, and refresh the table, through the local API.
  int ops = 0;
  for (int i = 0; i < 40 && Clock::now() < deadline; ++i) {
    EXPECT_EQ(lineOp("set", "b"), 200);
    EXPECT_EQ(lineOp("del", "b"), 200);
    EXPECT_EQ(lineOp("set", "a"), 200);
    if (i % 4 == 3) {
      EXPECT_EQ(api("/v0/proxies?token=" + std::string(kToken)), 200);
    }
    ops += 3;
  }
  for (auto& t : clients) t.join();
  stop = true;
  reader.join();

  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(ops, 0);
  EXPECT_GT(socksOK, 0);
  EXPECT_GT(httpOK, 0) << httpNoLine << " answers without a line";
  // After all the changes the selection still leads where it says: the next connection
  // is line b's, which took the token (zq-line closes a connection with a wrong one).
  ASSERT_EQ(lineOp("set", "b"), 200);
  const std::string connect = "zq-line: connect loop.test:" + std::to_string(echo.port()) + "\n";
  const size_t before = countOf(b_->process->stderrText(), connect);
  RawClient last(sock_);
  ASSERT_TRUE(socksConnect(last, socksConnectDomain("loop.test", std::uint16_t(echo.port()))));
  last.send(std::string("last"));
  EXPECT_EQ(text(last.recv(4)), "last");
  // The log reaches this process through a pipe: give it a moment.
  for (int i = 0; i < 100 && countOf(b_->process->stderrText(), connect) == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(countOf(b_->process->stderrText(), connect), before + 1) << b_->process->stderrText();
}

INSTANTIATE_TEST_SUITE_P(Methods, ConcurrencyLineSwitch, ::testing::Values("aes-256-cfb", "rc4"),
                         [](const auto& info) { return std::string(info.param) == "rc4" ? "rc4" : "aes256cfb"; });

TEST_F(Concurrency, ProbesLearnWhileTheApiListsAndEditsTheBlockList) {
  auto closer = LoopbackServer::closeAtOnce();
  // A probe goes only where a line is selected.
  ASSERT_EQ(lineOp("set", "a"), 200);
  blocks().Set("loop.test");
  // The shipped blocks.txt: nobody here takes those out.
  const auto shipped = blocks().List();
  const std::set<std::string> loaded(shipped.begin(), shipped.end());

  const auto deadline = Clock::now() + kBusyFor;
  std::atomic<bool> stop{false};
  std::mutex learnedMu;
  std::vector<std::string> learned;  // keys whose probe the client saw to its end
  std::atomic<int> closerProbes{0}, badLists{0}, badPACs{0};

  std::vector<std::thread> probes;
  for (int p = 0; p < 4; ++p) {
    probes.emplace_back([&, p] {
      for (int i = 0; i < 15 && Clock::now() < deadline; ++i) {
        {
          // Accepts and closes at once: learned, unless it is listed already and so
          // goes to the line (where the line's dial of it closes the client too).
          RawClient c(sock_);
          if (socksConnect(c, socksConnectDomain("closer.test", std::uint16_t(closer.port()))) && c.closedByPeer())
            ++closerProbes;
        }
        // Does not resolve: learned under its last two labels, then sent to the line,
        // which cannot resolve it either and closes.
        std::string key = "n" + std::to_string(p) + "x" + std::to_string(i) + ".test";
        RawClient c(sock_);
        if (socksConnect(c, socksConnectDomain("www." + key, 80)) && c.closedByPeer()) {
          std::lock_guard lock(learnedMu);
          learned.push_back(key);
        }
      }
    });
  }
  // Lists and edits through the API, while the probes learn.
  std::atomic<int> edited{0};
  std::thread editor([&] {
    for (int i = 0; i < 200 && !stop; ++i, ++edited) {
      std::string name = "api" + std::to_string(i) + ".test";
      EXPECT_EQ(api("/addblock?domain=" + name), 200);
      // The even ones are taken out again; the odd ones stay.
      if (i % 2 == 0) {
        EXPECT_EQ(api("/delblock?domain=" + name), 200);
      }
      if (i % 3 == 0) {
        EXPECT_EQ(api("/delblock?domain=closer.test"), 200);
      }
    }
  });
  std::thread lister([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      auto reply = nlohmann::json::parse(httpGet(http_, "/blocklist").body, nullptr, false);
      const auto& domains = reply.is_object() ? reply["data"]["domains"] : nlohmann::json();
      bool whole = domains.is_array() && domains.size() >= loaded.size();
      std::set<std::string> names;
      for (const auto& d : domains) {
        whole = whole && d.is_string();
        if (!whole) break;
        auto name = d.get<std::string>();
        whole = loaded.contains(name) || name.ends_with(".test");
        names.insert(std::move(name));
      }
      whole = whole && std::includes(names.begin(), names.end(), loaded.begin(), loaded.end());
      if (!whole) ++badLists;
      auto pac = httpGet(http_, "/proxy.pac");
      if (pac.status != 200 || pac.body.find("loop.test") == std::string::npos) ++badPACs;
    }
  });
  for (auto& t : probes) t.join();
  stop = true;
  editor.join();
  lister.join();

  EXPECT_EQ(badLists, 0);
  EXPECT_EQ(badPACs, 0);
  EXPECT_GT(closerProbes, 0);
  ASSERT_FALSE(learned.empty());
  for (const auto& key : learned) EXPECT_TRUE(blocks().Lookup(key)) << key;
  for (const auto& key : learned) EXPECT_FALSE(blocks().Lookup("www." + key)) << key;
  // The editor's own names: what it took out is gone, what it left is there.
  ASSERT_GT(edited, 0);
  for (int i = 0; i < edited; ++i) EXPECT_EQ(blocks().Lookup("api" + std::to_string(i) + ".test"), i % 2 == 1) << i;

  // Taken out by the API, then learned again by the next probe.
  ASSERT_EQ(api("/delblock?domain=closer.test"), 200);
  RawClient c(sock_);
  ASSERT_TRUE(socksConnect(c, socksConnectDomain("closer.test", std::uint16_t(closer.port()))));
  EXPECT_TRUE(c.closedByPeer());
  for (int i = 0; i < 100 && !blocks().Lookup("closer.test"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(blocks().Lookup("closer.test"));
}

}  // namespace
