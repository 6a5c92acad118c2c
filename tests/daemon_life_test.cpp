// zqld's command line, start-up lines and shutdown, against the built program.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "tests/support/daemon.h"

using namespace zq::testing;

namespace {

// The exact flag listing zqld prints after its usage header: one line per flag, in alphabetical
// order, giving the default and the description. The -auth default comes from the ZQ_AUTH_HOST
// macro. Every line, the last included, ends in a newline, which the "-auth" row below relies on.
std::string listing() {
  return std::string("  -auth=\"") + ZQ_AUTH_HOST +
         "\": auth server listening addr\n"
         "  -geo=\"GeoIP.dat\": geo ip data file path\n"
         "  -http=\"127.0.0.1:9678\": http server listening addr\n"
         "  -proxy=\"127.0.0.1:9778\": proxy server listening addr\n"
         "  -root=\".\": html document root path\n"
         "  -sock=\"127.0.0.1:9578\": sock server listening addr\n"
         "  -token=\"\": if remote server authorized token\n"
         "  -update=10: update interval (minute)\n"
         "  -v=false: version of the zqld\n";
}

// One row of the command-line table: the arguments after the program path, the exit status, the
// exact stdout, and the parts the test builds the whole of stderr from.
struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string errFirstLine;  // "" means: stderr holds only the usage (or nothing, when usage is false)
  bool usage;                // stderr ends with "Usage of <path>:" and the listing
};

// gtest finds this overload by argument-dependent lookup and uses it to name a failing row.
// Arguments are shown in single quotes, so an empty one appears as ''.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << "zqld";
  for (const auto& a : c.args) *os << " '" << a << "'";
}

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, ExitStatusAndOutput) {
  const auto& c = GetParam();
  std::vector<std::string> argv{binPath("zqld")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  auto r = run(argv);
  // An empty status means run gave up before zqld ended, so none of the checks below could mean
  // anything.
  ASSERT_TRUE(r.status.has_value()) << "zqld did not end; stderr: " << r.err;
  EXPECT_EQ(*r.status, c.status) << "stderr: " << r.err;
  EXPECT_EQ(r.out, c.out);
  // For the "-nope" row this gives "flag provided but not defined: -nope\n", then "Usage of
  // <path>:\n" with the same binPath the program was started with, then the listing.
  std::string expectedErr = c.errFirstLine.empty() ? "" : c.errFirstLine + "\n";
  if (c.usage) expectedErr += "Usage of " + binPath("zqld") + ":\n" + listing();
  EXPECT_EQ(r.err, expectedErr);
}

// Status 0 rows print the version, or for "-auth" with an empty value, "usage: zqld" on stdout.
// That row's errFirstLine is the listing minus its final newline, and the test adds the newline
// back, so stderr must be exactly the listing with no "Usage of" header. In the last row the
// second -v overrides -v=false, so the version prints; -nope, which would otherwise end with
// status 2, lies past "x".
INSTANTIATE_TEST_SUITE_P(
    Zqld, CommandLine,
    ::testing::Values(
        CommandCase{{"-v"}, 0, "1.2.1\n", "", false}, CommandCase{{"--v=true"}, 0, "1.2.1\n", "", false},
        CommandCase{{"-v", "-auth="}, 0, "1.2.1\n", "", false},
        CommandCase{{"-auth", ""}, 0, "usage: zqld\n", listing().substr(0, listing().size() - 1), false},
        CommandCase{{"-h"}, 2, "", "", true}, CommandCase{{"-help"}, 2, "", "", true},
        CommandCase{{"-nope"}, 2, "", "flag provided but not defined: -nope", true},
        CommandCase{{"-update=ten"}, 2, "", "invalid value \"ten\" for flag -update: parse error", true},
        CommandCase{{"-update", "99999999999999999999"},
                    2,
                    "",
                    "invalid value \"99999999999999999999\" for flag -update: value out of range",
                    true},
        CommandCase{{"-v=maybe"}, 2, "", "invalid boolean value \"maybe\" for -v: parse error", true},
        CommandCase{{"-proxy"}, 2, "", "flag needs an argument: -proxy", true},
        CommandCase{{"---v"}, 2, "", "bad flag syntax: ---v", true},
        // Parsing stops at the first non-option, so the -v after it is never seen.
        CommandCase{{"-v=false", "-v", "x", "-nope"}, 0, "1.2.1\n", "", false}));

// Hands the child ZQLD_SECRET set to kTestSecret, for the start-failure runs that call run
// directly instead of startDaemon.
ProcessOptions withSecret() {
  ProcessOptions o;
  o.env["ZQLD_SECRET"] = kTestSecret;
  return o;
}

// Lines of the log after the "YYYY/MM/DD HH:MM:SS " prefix, which every line must have.
std::vector<std::string> messages(const std::string& log) {
  // Compiled once and shared by every call. Each line is matched on its own, so ^ means the start
  // of that line.
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  size_t start = 0;
  // Splits on '\n'. A log "a\nb\n" gives two entries and no empty third, because start then equals
  // the size and the loop stops. A last line without a newline is taken whole when find returns
  // npos.
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, prefix)) << "line without the time prefix: " << line;
    // A line that failed the check is kept whole, so later indices still line up with the log.
    out.push_back(m.ready() && !m.empty() ? line.substr(m.length(0)) : line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(DaemonLife, StartsListensAndStopsOnSigterm) {
  auto d = startDaemon();
  ASSERT_FALSE(d.sock.empty()) << d.process->stderrText();
  for (const auto& addr : {d.proxy, d.http, d.sock}) {
    EXPECT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
    EXPECT_GT(portOf(addr), 0) << "port 0 must name the chosen port: " << addr;
  }
  auto lines = messages(d.process->stderrText());
  ASSERT_FALSE(lines.empty());
  // The id is 32 lowercase hex digits in the layout of a random (version 4) UUID without dashes:
  // 12 digits, the digit 4, 3 digits, one of 8, 9, a or b, then 15 digits.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("app with id - [0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << lines[0];

  auto status = d.stop();
  ASSERT_TRUE(status) << d.process->stderrText();
  EXPECT_EQ(*status, 0);
  // Fetched again after stop, since the closing lines are written during shutdown.
  auto log = d.process->stderrText();
  for (const auto& [name, addr] : {std::pair{"proxy", d.proxy}, {"httpd", d.http}, {"sockd", d.sock}}) {
    EXPECT_NE(log.find(std::string(name) + ": closing " + addr + "\n"), std::string::npos) << log;
  }
  EXPECT_NE(log.find("timer exit ...\n"), std::string::npos) << log;
}

TEST(DaemonLife, AppIdDiffersBetweenStarts) {
  auto a = startDaemon();
  auto b = startDaemon();
  auto id = [](Daemon& d) { return messages(d.process->stderrText()).at(0); };
  EXPECT_NE(id(a), id(b));
}

// The second SIGTERM may arrive while the first shutdown is still running; the process must still
// end within 10 seconds with status 0.
TEST(DaemonLife, SecondSigtermWhileStoppingChangesNothing) {
  auto d = startDaemon();
  d.process->signal(SIGTERM);
  d.process->signal(SIGTERM);
  auto status = d.process->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << d.process->stderrText();
}

TEST(DaemonLife, HostNameListensOnItsResolvedAddress) {
  auto d = startDaemon({"-sock=localhost:0"});
  EXPECT_TRUE(d.sock.starts_with("127.0.0.1:")) << d.process->stderrText();
}

// A fresh port goes after the non-option "stop-here". Had -sock been read, the daemon would report
// that port.
TEST(DaemonLife, ParsingStopsAtFirstNonOption) {
  int port = freePort();
  auto d = startDaemon({"stop-here", "-sock=127.0.0.1:" + std::to_string(port)});
  EXPECT_NE(portOf(d.sock), port) << "-sock after a non-option must be ignored";
}

// Both listeners are given one free port, so the second bind fails. The whole start then ends with
// status 1 and the system's "already in use" text in the fatal line.
TEST(DaemonStartFailure, SameAddressForProxyAndHttpIsFatal) {
  std::string addr = "127.0.0.1:" + std::to_string(freePort());
  auto r = run({binPath("zqld"), "-proxy=" + addr, "-http=" + addr, "-sock=127.0.0.1:0", "-root=" + docRoot()},
               withSecret());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, 1);
  EXPECT_NE(r.err.find("fatal: listen (" + addr + ") failed - "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("already in use"), std::string::npos) << r.err;
}

// -http lacks a port. Since no "listening on" line may appear, this must fail before even the
// proxy listener opens.
TEST(DaemonStartFailure, AddressWithoutPortIsFatalBeforeAnyListener) {
  auto r = run({binPath("zqld"), "-proxy=127.0.0.1:0", "-http=127.0.0.1", "-sock=127.0.0.1:0",
                "-root=" + docRoot()},
               withSecret());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, 1);
  EXPECT_NE(r.err.find("missing port in address"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("listening on"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A document root of the test's own in a fresh temporary folder.
struct TempRoot {
  // mkdtemp replaces the XXXXXX in tmpl with a unique suffix and creates the directory; path keeps
  // that name.
  TempRoot() {
    char tmpl[] = "/tmp/zq-root-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempRoot() { std::filesystem::remove_all(path); }
  // Copies just GeoIP.dat from the shared document root; blocks.txt is left to each case.
  void withGeoIP() const { std::filesystem::copy_file(docRoot() + "/GeoIP.dat", path + "/GeoIP.dat"); }
  std::string path;
};

// All three listeners use port 0, so the run needs no free ports. run returns once the process has
// ended.
RunResult startWith(const std::string& root, ProcessOptions options) {
  return run({binPath("zqld"), "-proxy=127.0.0.1:0", "-http=127.0.0.1:0", "-sock=127.0.0.1:0", "-root=" + root},
             std::move(options));
}

TEST(DaemonStartFailure, ContextFailuresEndStartUpWithStatusOne) {
  struct Case {
    const char* name;
    std::function<void(const TempRoot&)> prepare;
    std::map<std::string, std::string> env;
    std::string line;
  };
  // Each case's map becomes the whole env of its options, so "unknown method" repeats ZQLD_SECRET
  // beside ZQLD_CIPHER. The first case sets the secret to empty text and expects the cipher step
  // to fail.
  const Case cases[] = {
      {"empty secret", [](const TempRoot& r) { r.withGeoIP(); }, {{"ZQLD_SECRET", ""}},
       "fatal generating ciphers:empty key\n"},
      {"unknown method", [](const TempRoot& r) { r.withGeoIP(); },
       {{"ZQLD_SECRET", kTestSecret}, {"ZQLD_CIPHER", "rc5"}},
       "fatal generating ciphers:Unsupported encryption method: rc5\n"},
      {"blocks.txt unreadable", [](const TempRoot& r) {
         r.withGeoIP();
         // A directory named blocks.txt exists but cannot be read as a file, which reaches the
         // read failure rather than the missing-file case tested further down.
         std::filesystem::create_directory(r.path + "/blocks.txt");
       }, {{"ZQLD_SECRET", kTestSecret}}, "fatal reading blocks file: "},
      {"GeoIP.dat missing", [](const TempRoot&) {}, {{"ZQLD_SECRET", kTestSecret}}, "fatal loading geoip file:"},
  };
  // A fresh TempRoot per case is removed at the end of each pass, so one case's files do not reach
  // the next.
  for (const auto& c : cases) {
    TempRoot root;
    c.prepare(root);
    ProcessOptions o;
    o.env = c.env;
    auto r = startWith(root.path, o);
    ASSERT_TRUE(r.status) << c.name;
    EXPECT_EQ(*r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("listening on"), std::string::npos) << c.name << ": no listener opens first";
  }
}

// With GeoIP.dat present and no blocks.txt, start-up goes on and the daemon stops with status 0.
TEST(DaemonStartFailure, MissingBlocksFileIsNoError) {
  TempRoot root;
  root.withGeoIP();
  auto d = startDaemon({"-root=" + root.path});
  EXPECT_FALSE(d.sock.empty()) << d.process->stderrText();
  EXPECT_EQ(d.stop(), 0);
}

}  // namespace
