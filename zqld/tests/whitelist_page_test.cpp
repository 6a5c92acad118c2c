// The whitelist page in a real browser (headless Chromium through playwright-core),
// against the built daemon. Runs outside the private resolver: npm needs the registry
// the first time, and the daemon resolves no name here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/daemon.h"

using namespace zq::testing;

namespace {

constexpr const char* kPlaywright = "playwright-core@1.66.0";

// playwright-core under <build>/browser-tests, installed when missing.
std::string browserModules() {
  auto dir = std::filesystem::path(binPath("")).parent_path().parent_path() / "browser-tests";
  if (!std::filesystem::exists(dir / "node_modules" / "playwright-core" / "package.json")) {
    std::filesystem::create_directories(dir);
    auto r =
        run({"/usr/bin/npm", "install", "--silent", "--no-audit", "--no-fund", "--prefix", dir.string(), kPlaywright},
            {}, 300s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  return dir.string();
}

TEST(WhitelistPage, ListsAddsRefusesADuplicateAndDeletes) {
  if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists("/usr/bin/node")) {
    GTEST_SKIP() << "needs /usr/bin/chromium and /usr/bin/node";
  }
  const std::string modules = browserModules();
  auto d = startDaemon({"-auth=127.0.0.1:" + std::to_string(freePort())});
  ASSERT_FALSE(d.http.empty()) << d.process->stderrText();
  RunResult seeded = run({"/usr/bin/curl", "-sS", "--noproxy", "*", "http://" + d.http + "/addblock?domain=seed.test"});
  ASSERT_NE(seeded.out.find("\"status_code\":200"), std::string::npos) << seeded.out;

  auto profile = std::filesystem::temp_directory_path() / ("zq-chromium-" + std::to_string(::getpid()));
  auto r =
      run({"/usr/bin/node", sourcePath("zqld/tests/whitelist_page.cjs"), modules, "http://" + d.http, profile.string()},
          {}, 120s);
  std::filesystem::remove_all(profile);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"seed.test\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("added.test"), std::string::npos) << r.out;

  // What the page did reached the daemon's list.
  RunResult list = run({"/usr/bin/curl", "-sS", "--noproxy", "*", "http://" + d.http + "/blocklist"});
  auto names = nlohmann::json::parse(list.out)["data"]["domains"];
  EXPECT_EQ(std::count(names.begin(), names.end(), "seed.test"), 1) << list.out;
  EXPECT_EQ(std::count(names.begin(), names.end(), "added.test"), 0) << list.out;
  d.stop();
}

}  // namespace
