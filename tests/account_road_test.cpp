// The account-service road against the stand-in zq-account: what the daemon asks for,
// what it keeps when the service refuses or fails, and that the token never shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/api_client.h"

using namespace zq::testing;
// Keys stay in the order they came, so that order is checked too.
using json = nlohmann::ordered_json;

namespace {

constexpr const char* kConfig = R"({
  "secret": "client-secret",
  "issue": "tok-SECRET-road",
  "accounts": {
    "tok-SECRET-road": {
      "lines": [
        {"code": "hk", "name": "香港", "addr": "127.0.0.1:19001", "cipher": "127.0.0.1:19002"},
        {"code": "dup", "name": "first", "addr": "127.0.0.1:1", "cipher": "127.0.0.1:2"},
        {"name": "second", "code": "dup", "extra": [1], "addr": "127.0.0.1:3", "cipher": null},
        {"code": "no", "name": "refused", "addr": "127.0.0.1:5", "cipher": "127.0.0.1:6"}
      ],
      "refuse": ["no"]
    },
    "tok-SECRET-other": {"lines": [{"code": "jp", "name": "日本", "addr": "127.0.0.1:19003", "cipher": "127.0.0.1:19004"}]},
    "tok-SECRET-empty": {"lines": []},
    "tok-SECRET-null": {"lines": null},
    "tok-SECRET-badline": {"lines": [{"code": "ok"}, {"code": 5}]},
    "tok-SECRET-object": {"lines": {"code": "x"}}
  }
})";

class AccountRoad : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::vector<std::string> accountFlags, std::string authAddr = "") {
    account_ = std::make_unique<AccountService>(kConfig, std::move(accountFlags));
    ASSERT_FALSE(account_->addr.empty()) << account_->process->stderrText();
    fillDocRoot(root_);
    auto args = rootArgs(root_);
    args.push_back("-auth=" + (authAddr.empty() ? account_->addr : authAddr));
    daemon_ = startDaemon(args);
    ASSERT_FALSE(daemon_.http.empty()) << daemon_.process->stderrText();
    appid_ = json::parse(httpGet(daemon_.http, "/v0/appid").body)["data"]["appid"];
  }
  void TearDown() override {
    if (!daemon_.process) return;
    daemon_.stop();
    // The token travels in URL paths to the service; never into the daemon's log or answers.
    const std::string log = daemon_.process->stderrText();
    EXPECT_EQ(log.find("tok-SECRET"), std::string::npos) << log;
    for (const auto& a : answers_) EXPECT_EQ(a.find("tok-SECRET"), std::string::npos) << a;
  }

  json api(const std::string& target) {
    auto a = httpGet(daemon_.http, target);
    answers_.push_back(a.body);
    EXPECT_EQ(a.status, 200) << target;
    return json::parse(a.body, nullptr, false);
  }
  static json status(int code, const std::string& txt) { return {{"status_code", code}, {"status_txt", txt}}; }
  static std::map<std::string, json> byCode(const json& lines) {
    std::map<std::string, json> out;
    for (const auto& l : lines) out[l["code"]] = l;
    return out;
  }

  TempDir root_;
  std::unique_ptr<AccountService> account_;
  Daemon daemon_;
  std::string appid_;
  std::vector<std::string> answers_;
};

TEST_F(AccountRoad, SignInWithCurlAndThePathsTheServiceReceives) {
  const std::string api = "http://" + daemon_.http;
  auto appid = json::parse(curlGet(api + "/v0/appid"))["data"]["appid"].get<std::string>();
  auto token = json::parse(curlGet("http://" + account_->addr + "/v0/token/client-secret/C02XY/" + appid + "/1.0"));
  ASSERT_EQ(token["status_code"], 200) << token;
  const std::string tok = token["data"]["token"];

  answers_.push_back(curlGet(api + "/v0/proxies?token=" + tok));
  auto proxies = json::parse(answers_.back());
  ASSERT_EQ(proxies["status_code"], 200) << proxies;
  auto lines = byCode(proxies["data"]);
  ASSERT_EQ(lines.size(), 3u) << proxies;
  EXPECT_EQ(lines["hk"].dump(), R"({"code":"hk","name":"香港","addr":"127.0.0.1:19001","cipher":"127.0.0.1:19002"})");
  // Two lines with one code: the later one stays; a null field is left empty.
  EXPECT_EQ(lines["dup"].dump(), R"({"code":"dup","name":"second","addr":"127.0.0.1:3","cipher":""})");

  EXPECT_EQ(json::parse(curlGet(api + "/v0/access/set?token=" + tok + "&code=hk")), status(200, "OK"));
  EXPECT_EQ(json::parse(curlGet(api + "/v0/access/del?token=" + tok + "&code=hk")), status(200, "OK"));

  // access/set with the stored token does not refresh, and access/del asks nothing.
  const std::vector<std::string> want = {
      "/v0/token/client-secret/C02XY/" + appid + "/1.0",
      "/v0/proxies/" + tok + "/" + appid,
      "/v0/access/hk/" + tok + "/" + appid,
  };
  EXPECT_EQ(account_->paths(want.size()), want);
  EXPECT_NE(daemon_.process->stderrText().find(
                " update proxies: [{hk 香港 127.0.0.1:19001 127.0.0.1:19002} {dup first 127.0.0.1:1 127.0.0.1:2} "
                "{dup second 127.0.0.1:3 } {no refused 127.0.0.1:5 127.0.0.1:6}]\n"),
            std::string::npos)
      << daemon_.process->stderrText();
}

TEST_F(AccountRoad, FailedRefreshKeepsTableAndToken) {
  ASSERT_EQ(api("/v0/proxies?token=tok-SECRET-road")["status_code"], 200);
  EXPECT_EQ(api("/v0/proxies?token=tok-SECRET-bad"), status(500, "令牌无效"));
  // Still the old token and the old table: a release with it finds its line.
  EXPECT_EQ(api("/v0/access/del?token=tok-SECRET-road&code=hk"), status(200, "OK"));
  EXPECT_EQ(api("/v0/access/del?token=tok-SECRET-bad&code=hk"), status(500, "令牌伪造"));
  // An empty token answers the table of the last good refresh.
  EXPECT_EQ(byCode(api("/v0/proxies?token=")["data"]).size(), 3u);
}

TEST_F(AccountRoad, AccessSetWithANewTokenRefreshesFirst) {
  ASSERT_EQ(api("/v0/proxies?token=tok-SECRET-road")["status_code"], 200);
  const size_t before = account_->paths(1).size();

  // The refresh fails: no access request goes out.
  EXPECT_EQ(api("/v0/access/set?token=tok-SECRET-bad&code=hk"), status(500, "令牌无效"));
  auto paths = account_->paths(before + 1);
  ASSERT_EQ(paths.size(), before + 1);
  EXPECT_EQ(paths.back(), "/v0/proxies/tok-SECRET-bad/" + appid_);

  // A good new token replaces the table, then the line is asked for.
  EXPECT_EQ(api("/v0/access/set?token=tok-SECRET-other&code=jp"), status(200, "OK"));
  paths = account_->paths(before + 3);
  ASSERT_EQ(paths.size(), before + 3);
  EXPECT_EQ(paths[before + 1], "/v0/proxies/tok-SECRET-other/" + appid_);
  EXPECT_EQ(paths[before + 2], "/v0/access/jp/tok-SECRET-other/" + appid_);
  EXPECT_EQ(api("/v0/access/set?token=tok-SECRET-other&code=hk"), status(500, "指定代理服务不可用"));

  // An empty token refreshes nothing and goes out as an empty segment.
  EXPECT_EQ(api("/v0/access/set?token=&code=jp"), status(500, "令牌无效"));
  paths = account_->paths(before + 4);
  ASSERT_EQ(paths.size(), before + 4);
  EXPECT_EQ(paths.back(), "/v0/access/jp//" + appid_);

  // The service refuses a line: its own text comes back.
  EXPECT_EQ(api("/v0/access/set?token=tok-SECRET-road&code=no"), status(500, "线路未授权"));
  EXPECT_EQ(api("/v0/access/del?token=tok-SECRET-other&code=hk"), status(500, "令牌伪造"));
}

TEST_F(AccountRoad, AccountsWithoutLinesOrWithBrokenOnes) {
  ASSERT_EQ(api("/v0/proxies?token=tok-SECRET-road")["status_code"], 200);
  // A line field that is not a text, or lines that are not a list, fail the whole reply:
  // the table and the token stay.
  EXPECT_EQ(api("/v0/proxies?token=tok-SECRET-badline"),
            status(500, "decode reply: line field \"code\" is not a text"));
  EXPECT_EQ(api("/v0/proxies?token=tok-SECRET-object"), status(500, "decode reply: lines are not a JSON array"));
  EXPECT_EQ(api("/v0/access/del?token=tok-SECRET-road&code=hk"), status(200, "OK"));

  for (const char* token : {"tok-SECRET-empty", "tok-SECRET-null"}) {
    EXPECT_EQ(api(std::string("/v0/proxies?token=") + token), status(500, "该账户无可用的代理服务")) << token;
  }
  // Those refreshes succeeded: the empty table and its token are stored.
  EXPECT_EQ(api("/v0/access/del?token=tok-SECRET-null&code=hk"), status(500, "指定代理服务不可用"));
}

class AccountRoadHTTP500 : public AccountRoad {
 protected:
  void SetUp() override { start({"-status", "500"}); }
};

TEST_F(AccountRoadHTTP500, GoodEnvelopeCountsWhateverTheHTTPStatus) {
  EXPECT_EQ(api("/v0/proxies?token=tok-SECRET-road")["status_code"], 200);
  EXPECT_EQ(api("/v0/access/set?token=tok-SECRET-road&code=hk"), status(200, "OK"));
  EXPECT_EQ(api("/v0/proxies?token=tok-SECRET-bad"), status(500, "令牌无效"));
}

class AccountRoadUnreachable : public AccountRoad {
 protected:
  void SetUp() override { start({}, "127.0.0.1:" + std::to_string(freePort())); }
};

TEST_F(AccountRoadUnreachable, FailureNamesTheKindWithoutTokenOrPath) {
  auto reply = api("/v0/proxies?token=tok-SECRET-road");
  EXPECT_EQ(reply["status_code"], 500);
  const std::string txt = reply["status_txt"];
  EXPECT_TRUE(txt.starts_with("account service request failed - ")) << txt;
  EXPECT_EQ(txt.find("/v0"), std::string::npos) << txt;
  EXPECT_EQ(api("/v0/access/set?token=tok-SECRET-road&code=hk")["status_txt"], txt);
}

class AccountRoadSlow : public AccountRoad {
 protected:
  void SetUp() override { start({"-delay", "2500"}); }
};

TEST_F(AccountRoadSlow, WaitingForTheServiceLeavesTheAPIFree) {
  // More waiting requests than the daemon has threads.
  const int waiting = int(std::thread::hardware_concurrency()) + 4;
  std::vector<std::thread> clients;
  std::vector<int> codes(size_t(waiting), 0);
  for (int i = 0; i < waiting; ++i) {
    clients.emplace_back([&, i] {
      auto reply = json::parse(httpGet(daemon_.http, "/v0/proxies?token=tok-SECRET-road").body, nullptr, false);
      codes[size_t(i)] = reply.is_object() ? reply.value("status_code", 0) : 0;
    });
  }
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  auto a = httpGet(daemon_.http, "/v0/appid");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.status, 200);
  EXPECT_LT(took, 1000ms);
  for (auto& c : clients) c.join();
  for (int c : codes) EXPECT_EQ(c, 200);
}

}  // namespace
