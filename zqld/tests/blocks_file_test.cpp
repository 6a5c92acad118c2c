/*
 * Tests of loadBlocksFile: each table Case writes a temp file, loads it into a fresh BlockList and
 * compares the sorted keys. The table shows that only text ended by a comma becomes a key, with
 * every byte kept (spaces, newlines, tabs, CR), text after the last comma dropped, and duplicates
 * merged. Other tests cover a missing file, keys that never expire, and a read error.
 */
#include "zqld/blocks_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zq::zqld {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::string content;
  std::vector<std::string> keys;  // sorted
};

// Makes gtest name the case in failure output instead of dumping the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BlocksFileTable : public ::testing::TestWithParam<Case> {};

fs::path writeTemp(const std::string& name, const std::string& content) {
  // The pid in the name keeps test processes sharing TempDir from writing the same file.
  fs::path path = fs::path(::testing::TempDir()) / ("blocks-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::vector<std::string> sortedKeys(const BlockList& list) {
  auto keys = list.List();
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST_P(BlocksFileTable, LoadsCommaTerminatedKeys) {
  const Case& c = GetParam();
  fs::path path = writeTemp(c.name, c.content);
  BlockList list;
  Error err = loadBlocksFile(path.string(), list);
  fs::remove(path);
  EXPECT_FALSE(err) << "got: " << err;
  EXPECT_EQ(sortedKeys(list), c.keys);
}

// The key must come back whole at 5000 bytes, so the loader has to join text across its reads.
const std::string kLong(5000, 'x');  // spans several reads

// clang-format off
INSTANTIATE_TEST_SUITE_P(Contents, BlocksFileTable, ::testing::Values(
    Case{"Empty", "", {}},
    Case{"OneNameNoComma", "google.com", {}},
    Case{"TwoNamesOneComma", "google.com,youtube.com", {"google.com"}},
    Case{"TrailingComma", "a.com,b.com,", {"a.com", "b.com"}},
    Case{"BlankAfterComma", "a.com, b.com,", {" b.com", "a.com"}},
    Case{"OnePerLine", "a.com,\nb.com,\nc.com,\n", {"\nb.com", "\nc.com", "a.com"}},
    Case{"TwoCommasOnly", ",,", {""}},
    Case{"LeadingComma", ",a.com,", {"", "a.com"}},
    Case{"Duplicate", "a.com,a.com,", {"a.com"}},
    Case{"TabsAndBytesKept", "a\tb,\xe4\xb8\xad.cn\r,", {"a\tb", "\xe4\xb8\xad.cn\r"}},
    Case{"KeyAcrossReads", kLong + ",y,", {kLong, "y"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(BlocksFile, MissingFileLoadsNothingAndIsNoError) {
  BlockList list;
  // Neither the file nor its directory exists; the loader treats that as an empty list, not as an
  // error.
  Error err = loadBlocksFile((fs::path(::testing::TempDir()) / "no-such-dir" / "blocks.txt").string(), list);
  EXPECT_FALSE(err) << "got: " << err;
  EXPECT_TRUE(list.List().empty());
}

TEST(BlocksFile, LoadedKeysNeverExpire) {
  BlockList::TimePoint t = BlockList::Clock::now();
  BlockList list([&] { return t; });
  fs::path path = writeTemp("expiry", "a.com,");
  ASSERT_FALSE(loadBlocksFile(path.string(), list));
  fs::remove(path);
  // A year after loading the key still looks up, so loaded keys carry no TTL.
  t += std::chrono::hours(24 * 365);
  EXPECT_TRUE(list.Lookup("a.com"));
}

TEST(BlocksFile, ReadErrorIsReturned) {
  // A directory opens for reading but fails at the first read.
  fs::path dir = fs::path(::testing::TempDir()) / ("blocks-dir-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  BlockList list;
  Error err = loadBlocksFile(dir.string(), list);
  fs::remove(dir);
  ASSERT_TRUE(err);
  // The Error keeps errno as a system-category code and prefixes its text with "read" and the
  // path.
  EXPECT_EQ(err.code(), error_code(EISDIR, boost::system::system_category()));
  EXPECT_EQ(err.text(), "read " + dir.string() + ": Is a directory");
}

}  // namespace
}  // namespace zq::zqld
