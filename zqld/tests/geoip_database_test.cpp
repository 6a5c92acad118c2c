/*
 * Tests of GeoIPDatabase against a real country database taken from the test document root or else
 * the system GeoIP directory: country codes of known addresses, anyInChina over lists of
 * addresses, the atChina coroutine run on an io_context, and the error text Load gives for
 * missing, unreadable, foreign and IPv6-edition files.
 */
#include "zqld/geoip_database.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace zq::zqld {
namespace {

namespace fs = std::filesystem;

std::string geoipPath() {
  std::string path = zq::testing::docRoot() + "/GeoIP.dat";
  // The fallback path is not checked here, so if neither file exists the failure comes from Load.
  return fs::exists(path) ? path : "/usr/share/GeoIP/GeoIP.dat";
}

const GeoIPDatabase& db() {
  // A function-local static loads the database once per process; a failed load is reported once as
  // a test failure.
  static std::unique_ptr<GeoIPDatabase> loaded = [] {
    auto [d, err] = GeoIPDatabase::Load(geoipPath());
    if (err) ADD_FAILURE() << "load " << geoipPath() << ": " << err;
    return std::move(d);
  }();
  // With no database, every call stops the process here instead of dereferencing null.
  if (!loaded) std::abort();
  return *loaded;
}

net::ip::address ip(const char* text) { return net::ip::make_address(text); }

TEST(GeoIPCountry, CodesOfKnownAddresses) {
  struct {
    const char* addr;
    const char* code;
  } cases[] = {
      {"1.0.1.1", "CN"},   {"114.114.114.114", "CN"}, {"223.5.5.5", "CN"},   {"8.8.8.8", "US"},
      {"127.0.0.1", ""},   {"10.0.0.1", ""},          {"not-an-ip", ""},     {"::1", ""},
      {"1.0.1.1 ", ""},    {"", ""},
  };
  // countryCode gives the empty text for private and loopback addresses, IPv6, text that is not an
  // address and an address with a trailing space.
  for (const auto& c : cases) EXPECT_EQ(db().countryCode(c.addr), c.code) << "address: \"" << c.addr << '"';
}

TEST(GeoIPCountry, AnyInChinaLooksAtIpv4Only) {
  EXPECT_FALSE(anyInChina(db(), {})) << "a name that does not resolve";
  EXPECT_TRUE(anyInChina(db(), {ip("8.8.8.8"), ip("1.0.1.1")})) << "one address in China among others";
  EXPECT_TRUE(anyInChina(db(), {ip("114.114.114.114")}));
  EXPECT_FALSE(anyInChina(db(), {ip("8.8.8.8"), ip("127.0.0.1")}));
  // China Telecom's IPv6 space: IPv6 is never looked up, nor a v4-mapped address.
  EXPECT_FALSE(anyInChina(db(), {ip("240e::1"), ip("::ffff:1.0.1.1")}));
}

bool runAtChina(const std::string& host) {
  net::io_context io;
  // use_future hands atChina's bool back through a future; io.run() drives the coroutine until it
  // ends, and get() rethrows any exception it raised.
  auto result = net::co_spawn(io, atChina(db(), host), net::use_future);
  io.run();
  return result.get();
}

// Only address literals and the empty host: none of them leaves the machine.
TEST(GeoIPAtChina, ResolvesLiteralsToThemselves) {
  EXPECT_TRUE(runAtChina("1.0.1.1"));
  EXPECT_TRUE(runAtChina("223.5.5.5"));
  EXPECT_FALSE(runAtChina("8.8.8.8"));
  EXPECT_FALSE(runAtChina("127.0.0.1"));
  EXPECT_FALSE(runAtChina("240e::1"));
  EXPECT_FALSE(runAtChina("")) << "a failed resolution is false";
}

class GeoIPLoad : public ::testing::Test {
 protected:
  // Each path is recorded so TearDown removes it even when a check fails partway.
  fs::path temp(const std::string& name) {
    fs::path path = fs::path(::testing::TempDir()) / ("geoip-" + std::to_string(::getpid()) + "-" + name);
    made_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const auto& p : made_) fs::remove_all(p);
  }

  // Loads `path`, expects a failure, and checks that libGeoIP printed nothing.
  std::string loadError(const std::string& path) {
    ::testing::internal::CaptureStderr();
    // Stderr is captured around Load alone, so any diagnostic the library prints shows up as a
    // mismatch.
    auto [d, err] = GeoIPDatabase::Load(path);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(d) << "loaded " << path;
    EXPECT_TRUE(err) << "no error for " << path;
    return err.text();
  }

 private:
  std::vector<fs::path> made_;
};

TEST_F(GeoIPLoad, MissingFileAndDirectory) {
  std::string missing = temp("missing.dat").string();
  EXPECT_EQ(loadError(missing), "open " + missing + ": No such file or directory");
  fs::path dir = temp("dir");
  fs::create_directory(dir);
  // A directory opens but fails at the first read, so the message says "read" rather than "open".
  EXPECT_EQ(loadError(dir.string()), "read " + dir.string() + ": Is a directory");
}

TEST_F(GeoIPLoad, FilesThatAreNotCountryDatabases) {
  // A fixed seed makes the noise file the same on every run.
  std::mt19937 gen(42);
  std::string noise(100000, '\0');
  for (auto& c : noise) c = char(gen());
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "google.com,youtube.com,\n";
  struct {
    const char* name;
    std::string content;
  } files[] = {{"empty", ""}, {"short", "hi"}, {"text", text}, {"noise", noise}};
  for (const auto& f : files) {
    fs::path path = temp(f.name);
    std::ofstream(path, std::ios::binary) << f.content;
    SCOPED_TRACE(f.name);
    // Only the path is required in the message; the rest may differ for each kind of bad file.
    EXPECT_NE(loadError(path.string()).find(path.string()), std::string::npos);
  }
}

TEST_F(GeoIPLoad, RefusesTheIpv6CountryEdition) {
  const char* v6 = "/usr/share/GeoIP/GeoIPv6.dat";
  // Skipped on machines without the IPv6 edition instead of failing.
  if (!fs::exists(v6)) GTEST_SKIP() << v6 << " not installed";
  EXPECT_EQ(loadError(v6), std::string(v6) + ": unsupported GeoIP database type GeoIP Country V6 Edition");
}

}  // namespace
}  // namespace zq::zqld
