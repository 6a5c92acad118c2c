// Rendering of the PAC template: sorted names, nothing escaped, names that could
// rewrite the script left out, and the failures that become the 501 answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "zqld/pac.h"
#include "zqld/static_files.h"

namespace zq::zqld {
namespace {

// Fixture giving each test its own directory under the temp path, deleted afterwards; write puts
// the template at pac.js there and returns that path.
class PacTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrently running test binaries from sharing a
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("zq-pac-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before renderPAC reads it.
    std::ofstream(dir_ / "pac.js", std::ios::binary) << text;
    return (dir_ / "pac.js").string();
  }

  std::filesystem::path dir_;
};

TEST_F(PacTemplate, NamesInByteOrderAndNothingEscaped) {
  auto file = write("{{proxy}}|{{#domains}}{{.}},{{/domains}}");
  auto out = renderPAC(file, "127.0.0.1:9778&<x>", {"b.test", "B.test", "a-b.test", "a.test", "_x.test", "::1"});
  ASSERT_TRUE(out);
  // Byte order: ':' 0x3A < 'B' 0x42 < '_' 0x5F < 'a' 0x61, and "a-b" precedes "a." since '-' 0x2D
  // < '.' 0x2E; the proxy's '&' and '<>' pass through unchanged.
  EXPECT_EQ(*out, "127.0.0.1:9778&<x>|::1,B.test,_x.test,a-b.test,a.test,b.test,");
}

TEST_F(PacTemplate, NamesThatCouldRewriteTheScriptAreLeftOut) {
  auto file = write("{{#domains}}\"{{.}}\",{{/domains}}");
  // Each name but ok.test carries a quote, backslash, newline, space or angle bracket, and only
  // ok.test is expected in the output.
  auto out = renderPAC(file, "p", {"ok.test", "x\"+evil()+\"", "a\\b", "new\nline", "sp ace", "<b>"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "\"ok.test\",");
}

TEST_F(PacTemplate, MissingDirectoryOrBrokenTemplateFailsAndEmptyRendersEmpty) {
  EXPECT_FALSE(renderPAC((dir_ / "absent.js").string(), "p", {}));
  // The directory itself is not a template and must fail.
  EXPECT_FALSE(renderPAC(dir_.string(), "p", {}));
  EXPECT_FALSE(renderPAC(write("{{#domains}}never closed"), "p", {}));
  // An empty template renders as an empty string rather than failing, even with names given.
  auto empty = renderPAC(write(""), "p", {"a.test"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST(PacTemplatePath, AbsoluteRootFollowedByTheName) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(pacTemplatePath("/srv/zq/"), "/srv/zq/pac.js");
  EXPECT_EQ(pacTemplatePath("/srv/./zq/../root"), "/srv/root/pac.js");
  // Relative roots resolve against the working directory.
  EXPECT_EQ(pacTemplatePath("."), cwd + "/pac.js");
  EXPECT_EQ(pacTemplatePath("docroot"), cwd + "/docroot/pac.js");
}

TEST(StaticPath, CleanedNeverAboveTheRoot) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"/", "/"},           {"", "/"},         {"/a/b/", "/a/b"},
      {"//a//./b", "/a/b"}, {"/a/../b", "/b"}, {"/../../etc/passwd", "/etc/passwd"},
      {"/a/../../..", "/"}, {"..", "/"},       {"/.../x", "/.../x"},
  };
  // Streaming the input names the failing case; ".." never climbs past "/", while "..." is an
  // ordinary name.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zq::zqld
