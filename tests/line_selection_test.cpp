// The selected line and the tunnel pool's address change together, under the
// application's lock: the daemon runs in this process so the test can look at both.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>

#include "tests/api_client.h"
#include "util/runtime.h"
#include "zqld/context.h"
#include "zqld/local_app.h"

using namespace zq::testing;

namespace {

constexpr const char* kConfig = R"({
  "accounts": {
    "tok-a": {"lines": [
      {"code": "hk", "name": "香港", "addr": "127.0.0.1:19001", "cipher": "127.0.0.1:19002"},
      {"code": "jp", "name": "日本", "addr": "127.0.0.1:19003", "cipher": "127.0.0.1:19004"},
      {"code": "no", "name": "x", "addr": "127.0.0.1:19005", "cipher": "127.0.0.1:19006"}],
      "refuse": ["no"]},
    "tok-b": {"lines": [{"code": "sg", "name": "新加坡", "addr": "127.0.0.1:19007", "cipher": "127.0.0.1:19008"}]}
  }
})";

class LineSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(account_.addr.empty());
    auto options = std::make_shared<zq::zqld::localOptions>(zq::zqld::newLocalOptions());
    options->ProxyAddress = options->HTTPAddress = options->SOCKAddress = "127.0.0.1:0";
    options->HTMLDocRoot = docRoot();
    options->Secret = kTestSecret;
    options->AUTHAddress = account_.addr;
    runtime_.Start();
    app_ = zq::zqld::newLocalApp(runtime_.context(), options);
    app_->Main();
    http_ = "127.0.0.1:" + std::to_string(app_->httpListener->local_endpoint().port());
  }
  void TearDown() override {
    app_->Exit();
    runtime_.Stop();
  }

  int api(const std::string& target) {
    auto reply = nlohmann::json::parse(httpGet(http_, target).body, nullptr, false);
    return reply.is_object() ? reply.value("status_code", 0) : 0;
  }
  // The selection and the pool's address, read together as the front ends would.
  std::pair<std::string, std::string> selection() {
    std::shared_lock lock(*app_);
    return {app_->point, app_->ctx().preparePool->Address()};
  }

  AccountService account_{kConfig};
  zq::Runtime runtime_{2};
  std::unique_ptr<zq::zqld::LocalApp> app_;
  std::string http_;
};

using Selection = std::pair<std::string, std::string>;
const Selection kNone{"", ""};
const Selection kHK{"127.0.0.1:19001", "127.0.0.1:19002"};
const Selection kJP{"127.0.0.1:19003", "127.0.0.1:19004"};

TEST_F(LineSelection, SetSwitchReleaseAndRefusal) {
  EXPECT_EQ(selection(), kNone);
  ASSERT_EQ(api("/v0/proxies?token=tok-a"), 200);
  ASSERT_EQ(api("/v0/access/set?token=tok-a&code=hk"), 200);
  EXPECT_EQ(selection(), kHK);

  // Refused by the service, or unknown: the selection stays.
  EXPECT_EQ(api("/v0/access/set?token=tok-a&code=no"), 500);
  EXPECT_EQ(api("/v0/access/set?token=tok-a&code=zz"), 500);
  EXPECT_EQ(selection(), kHK);

  // Switching sends no release for the old line.
  ASSERT_EQ(api("/v0/access/set?token=tok-a&code=jp"), 200);
  EXPECT_EQ(selection(), kJP);
  // Releasing a line that is not the selected one succeeds and changes nothing.
  EXPECT_EQ(api("/v0/access/del?token=tok-a&code=hk"), 200);
  EXPECT_EQ(selection(), kJP);
  EXPECT_EQ(api("/v0/access/del?token=tok-a&code=jp"), 200);
  EXPECT_EQ(selection(), kNone);
  // The pool now fails at once, as the HTTP proxy front end will see it.
  auto got = zq::net::co_spawn(
      runtime_.context(),
      [&]() -> zq::awaitable<zq::Error> {
        auto [socket, err] = co_await app_->ctx().preparePool->Get();
        co_return err;
      },
      zq::net::use_future);
  EXPECT_NE(got.get().text().find("missing address"), std::string::npos);
}

TEST_F(LineSelection, ARefreshThatDropsTheSelectedLineKeepsIt) {
  ASSERT_EQ(api("/v0/proxies?token=tok-a"), 200);
  ASSERT_EQ(api("/v0/access/set?token=tok-a&code=hk"), 200);
  ASSERT_EQ(api("/v0/proxies?token=tok-b"), 200);
  EXPECT_EQ(selection(), kHK);
  {
    std::shared_lock lock(*app_);
    EXPECT_EQ(app_->token, "tok-b");
    EXPECT_EQ(app_->points.size(), 1u);
  }
  // hk is no longer in the table, so it cannot be released by code either.
  EXPECT_EQ(api("/v0/access/del?token=tok-b&code=hk"), 500);
  EXPECT_EQ(selection(), kHK);
}

TEST_F(LineSelection, ReadersNeverSeeHalfAChange) {
  ASSERT_EQ(api("/v0/proxies?token=tok-a"), 200);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto s = selection();
      if (s != kNone && s != kHK && s != kJP) ++torn;
      ++reads;
    }
  });
  // Bounded: 60 changes.
  for (int i = 0; i < 20; ++i) {
    api("/v0/access/set?token=tok-a&code=hk");
    api("/v0/access/set?token=tok-a&code=jp");
    api(i % 2 ? "/v0/access/del?token=tok-a&code=hk" : "/v0/access/del?token=tok-a&code=jp");
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
}

}  // namespace
