// The local HTTP API against the built daemon: the endpoint answers byte for byte, the
// static route, and the PAC script evaluated by a real PAC engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/api_client.h"

using namespace zq::testing;

namespace {

// Each test gets its own scratch root and daemon; -auth names a port just found free, so account
// requests fail to connect instead of reaching a service.
class ApiDaemon : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (daemon_.process) daemon_.stop();
  }
  // Extra flags come after the root flags and -auth, so PacScript can write files into root_ first
  // and then call this from its own SetUp.
  void start(std::vector<std::string> extra = {}) {
    fillDocRoot(root_);
    auto args = rootArgs(root_);
    // No account service answers here.
    args.push_back("-auth=127.0.0.1:" + std::to_string(freePort()));
    args.insert(args.end(), extra.begin(), extra.end());
    daemon_ = startDaemon(args);
    ASSERT_FALSE(daemon_.http.empty()) << daemon_.process->stderrText();
  }
  std::string log() { return daemon_.process->stderrText(); }

  TempDir root_;
  Daemon daemon_;
};

// One expected exchange: status, body and Content-Type must match, and Content-Length must equal
// the size of body.
struct Step {
  const char* method;
  const char* target;
  int status;
  std::string body;
  const char* contentType;
};

constexpr const char* kJSON = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

TEST_F(ApiDaemon, EndpointAnswersByteForByte) {
  // In order: the block list changes as it goes.
  const Step steps[] = {
      {"GET", "/blocklist", 200, R"({"status_code":200,"status_txt":"OK","data":{"domains":[]}})", kJSON},
      {"GET", "/addblock?domain=x.test", 200, R"({"status_code":200,"status_txt":"OK"})", kJSON},
      {"GET", "/addblock?domain=x.test", 200, R"({"status_code":400,"status_txt":"域名已存在"})", kJSON},
      {"GET", "/blocklist", 200, R"({"status_code":200,"status_txt":"OK","data":{"domains":["x.test"]}})", kJSON},
      {"GET", "/addblock", 200, R"({"status_code":402,"status_txt":"参数错误"})", kJSON},
      {"GET", "/addblock?domain=%zz", 200, R"({"status_code":401,"status_txt":"参数错误"})", kJSON},
      {"GET", "/delblock?domain=never.test", 200, R"({"status_code":200,"status_txt":"OK"})", kJSON},
      {"GET", "/delblock?x=1", 200, R"({"status_code":402,"status_txt":"参数错误"})", kJSON},
      {"GET", "/delblock?domain=x.test;y=%g", 200, R"({"status_code":401,"status_txt":"参数错误"})", kJSON},
      {"GET", "/delblock?domain=x.test", 200, R"({"status_code":200,"status_txt":"OK"})", kJSON},
      {"GET", "/blocklist", 200, R"({"status_code":200,"status_txt":"OK","data":{"domains":[]}})", kJSON},
      {"GET", "/v0/proxies", 200, R"({"status_code":402,"status_txt":"参数错误"})", kJSON},
      {"GET", "/v0/proxies?token=%zz", 200, R"({"status_code":401,"status_txt":"参数错误"})", kJSON},
      // An empty token refreshes nothing, and the table is still empty.
      {"GET", "/v0/proxies?token=", 200, R"({"status_code":500,"status_txt":"该账户无可用的代理服务"})", kJSON},
      {"GET", "/v0/access/set?code=hk", 200, R"({"status_code":500,"status_txt":"参数错误"})", kJSON},
      {"GET", "/v0/access/set?token=t", 200, R"({"status_code":500,"status_txt":"参数错误"})", kJSON},
      {"GET", "/v0/access/set?token=t&code=%zz", 200, R"({"status_code":500,"status_txt":"INVALID_REQUEST"})", kJSON},
      {"GET", "/v0/access/set?token=&code=hk", 200, R"({"status_code":500,"status_txt":"指定代理服务不可用"})", kJSON},
      {"GET", "/v0/access/del?token=t", 200, R"({"status_code":500,"status_txt":"参数错误"})", kJSON},
      {"GET", "/v0/access/del?%=&code=hk", 200, R"({"status_code":500,"status_txt":"INVALID_REQUEST"})", kJSON},
      {"GET", "/v0/access/del?token=t&code=hk", 200, R"({"status_code":500,"status_txt":"令牌伪造"})", kJSON},
      {"GET", "/v0/access/del?token=&code=hk", 200, R"({"status_code":500,"status_txt":"指定代理服务不可用"})", kJSON},
      {"POST", "/v0/appid", 405, "Method nod allowed\n", kText},
      {"HEAD", "/", 405, "Method nod allowed\n", kText},
      {"get", "/blocklist", 405, "Method nod allowed\n", kText},
      {"PUT", "/addblock?domain=put.test", 405, "Method nod allowed\n", kText},
      // No prefix matching, no case folding, no trailing "/".
      {"GET", "/blocklist/", 404, "404 page not found\n", kText},
      {"GET", "/V0/appid", 404, "404 page not found\n", kText},
      {"GET", "/v0/appid/x", 404, "404 page not found\n", kText},
  };
  // Each step uses a fresh connection, and the steps run in order, so a later blocklist answer
  // reflects earlier adds and removals.
  for (const auto& s : steps) {
    auto a = httpRequest(daemon_.http, s.method, s.target);
    const std::string what = std::string(s.method) + " " + s.target;
    EXPECT_EQ(a.status, s.status) << what << "\n" << a.raw;
    // A HEAD answer is the GET answer's head: its Content-Length, no body.
    const bool head = std::string_view(s.method) == "HEAD";
    EXPECT_EQ(a.body, head ? "" : s.body) << what;
    EXPECT_EQ(a.header("content-type"), s.contentType) << what;
    // The expected length counts bytes, so the Chinese status texts count as UTF-8 bytes; for HEAD
    // / it is 19, the size of the 405 text, even though no body arrives.
    EXPECT_EQ(a.header("content-length"), std::to_string(std::string_view(s.body).size())) << what;
  }
  // The refused PUT changed nothing.
  EXPECT_EQ(httpGet(daemon_.http, "/blocklist").body, R"({"status_code":200,"status_txt":"OK","data":{"domains":[]}})");
}

// Two domain parameters in one query: afterwards the list holds only the first.
TEST_F(ApiDaemon, RepeatedDomainAddsTheFirstOnly) {
  httpGet(daemon_.http, "/addblock?domain=first.test&domain=second.test");
  auto list = nlohmann::json::parse(httpGet(daemon_.http, "/blocklist").body);
  EXPECT_EQ(list["data"]["domains"], nlohmann::json::array({"first.test"}));
}

TEST_F(ApiDaemon, AppIDAndLogLinesHoldNoQuery) {
  auto reply = nlohmann::json::parse(httpGet(daemon_.http, "/v0/appid").body);
  std::string appid = reply["data"]["appid"];
  // The app id is exactly 32 lowercase hex digits, and the log names the same id.
  EXPECT_TRUE(std::regex_match(appid, std::regex("[0-9a-f]{32}"))) << appid;
  EXPECT_NE(log().find("app with id - " + appid), std::string::npos);

  // Three requests carry a token in the query, one each through an API endpoint, a failed
  // parameter parse and the static file route.
  httpGet(daemon_.http, "/v0/proxies?token=tok-SECRET-1");
  httpGet(daemon_.http, "/addblock?domain=%zz&token=tok-SECRET-2");
  httpGet(daemon_.http, "/some/file.txt?token=tok-SECRET-3");
  // Waits for the static route's log line, written for the last of the three requests, before the
  // log is read.
  daemon_.process->waitForStderr("root/path");
  std::string text = log();
  EXPECT_NE(text.find(" http req url /v0/proxies\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" error: failed to parse request params - invalid URL escape \"%zz\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" root/path " + root_.path.string() + " /some/file.txt\n"), std::string::npos) << text;
  // The logged lines hold the path and the escape error but never the query, so none of the tokens
  // appears.
  EXPECT_EQ(text.find("tok-SECRET"), std::string::npos) << text;
}

TEST_F(ApiDaemon, StaticRouteServesOnlyTheRoot) {
  const std::string page = "0123456789abcdef";
  // An empty location means no Location header is expected, since header() gives an empty string
  // for an absent header.
  struct {
    const char *method, *target;
    int status;
    std::string body;
    std::string location;
  } cases[] = {
      {"GET", "/page.txt", 200, page, ""},
      // Any method on a file of the root.
      {"POST", "/page.txt", 200, page, ""},
      {"DELETE", "/sub/a.txt", 200, "in sub", ""},
      // ".." never climbs above the root, written plainly or escaped.
      {"GET", "/../../page.txt", 200, page, ""},
      {"GET", "/sub/../../../page.txt", 200, page, ""},
      {"GET", "/..%2f..%2fpage.txt", 200, page, ""},
      {"GET", "/../../../../etc/passwd", 404, "404 page not found\n", ""},
      {"GET", "/absent.txt", 404, "404 page not found\n", ""},
      {"GET", "/sub/index.html?x=1", 301, "", "./?x=1"},
      {"GET", "/index.html", 301, "", "./"},
  };
  for (const auto& c : cases) {
    auto a = httpRequest(daemon_.http, c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << "\n" << a.raw;
    EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.header("location"), c.location) << c.target;
  }
  // A .txt file is served as UTF-8 plain text and carries a Last-Modified header.
  auto file = httpGet(daemon_.http, "/page.txt");
  EXPECT_EQ(file.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(file.header("last-modified").empty());

  // "/" is the root's index page itself; a directory without one is listed.
  auto index = httpGet(daemon_.http, "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("/addblock"), std::string::npos);
  // Both spellings answer 200 directly; httpRequest follows no redirect, so a 301 would fail here.
  for (const char* dir : {"/sub", "/sub/"}) {
    auto listing = httpGet(daemon_.http, dir);
    EXPECT_EQ(listing.status, 200) << dir;
    EXPECT_NE(listing.body.find("<a href=\"a.txt\">a.txt</a>"), std::string::npos) << listing.body;
  }
}

TEST_F(ApiDaemon, StaticHeadRangesAndConditionalRequests) {
  auto head = httpRequest(daemon_.http, "HEAD", "/page.txt");
  EXPECT_EQ(head.status, 200) << head.raw;
  EXPECT_EQ(head.header("content-length"), "16");
  EXPECT_EQ(head.body, "");

  struct {
    const char* range;
    int status;
    std::string body;
    std::string contentRange;
  } ranges[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/16"},
      {"bytes=-3", 206, "def", "bytes 13-15/16"},
      {"bytes=14-99", 206, "ef", "bytes 14-15/16"},
      {"bytes=16-", 416, "invalid range: failed to overlap\n", "bytes */16"},
      {"bytes=5-2", 416, "invalid range\n", ""},
  };
  for (const auto& r : ranges) {
    auto a = httpRequest(daemon_.http, "GET", "/page.txt", {std::string("Range: ") + r.range});
    EXPECT_EQ(a.status, r.status) << r.range << "\n" << a.raw;
    EXPECT_EQ(a.body, r.body) << r.range;
    EXPECT_EQ(a.header("content-range"), r.contentRange) << r.range;
  }

  // The server's own Last-Modified value, sent back unchanged, must count as not modified.
  const std::string modified = httpGet(daemon_.http, "/page.txt").header("last-modified");
  // A 304 has no body and sends no Content-Length, for GET and HEAD alike.
  for (const char* method : {"GET", "HEAD"}) {
    auto same = httpRequest(daemon_.http, method, "/page.txt", {"If-Modified-Since: " + modified});
    EXPECT_EQ(same.status, 304) << same.raw;
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.headers.count("content-length"), 0u) << same.raw;
  }
  auto old = httpRequest(daemon_.http, "GET", "/page.txt", {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT"});
  EXPECT_EQ(old.status, 200);
  EXPECT_EQ(old.body, "0123456789abcdef");

  // The same through curl, as a user would ask.
  const std::string url = "http://" + daemon_.http + "/page.txt";
  // -r 10-12 asks for bytes 10 to 12, which are "abc".
  EXPECT_EQ(run({"/usr/bin/curl", "-sS", "--noproxy", "*", "-r", "10-12", url}).out, "abc");
  // Twice on one kept-alive connection (status, then new connections made): the 304's
  // framing lets the second answer follow on the same connection.
  EXPECT_EQ(run({"/usr/bin/curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "-o", "/dev/null", "-w",
                 "%{http_code}:%{num_connects} ", "-z", modified, url, url})
                .out,
            "304:1 304:0 ");
}

// Evaluates FindProxyForURL of `script` for each host with Debian's pacparser.
std::map<std::string, std::string> evaluatePAC(const TempDir& dir, const std::string& script,
                                               const std::vector<std::string>& hosts) {
  // pacparser reads the script from a file path given as the first argument, and the hosts follow
  // it.
  dir.write("rendered.pac", script);
  std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                "import sys, pacparser\n"
                                "pacparser.init()\n"
                                "pacparser.parse_pac_file(sys.argv[1])\n"
                                "for h in sys.argv[2:]:\n"
                                "    print(h + '=' + pacparser.find_proxy('http://' + h + '/', h))\n",
                                (dir.path / "rendered.pac").string()};
  argv.insert(argv.end(), hosts.begin(), hosts.end());
  auto r = run(argv, {}, 30s);
  std::map<std::string, std::string> out;
  std::istringstream lines(r.out);
  // Lines without "=" are skipped, so stray interpreter output stays out of the map; each result
  // is keyed by the text before the first "=".
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The exit status is checked after parsing, so a failing run still returns the hosts it did
  // print.
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

class PacScript : public ApiDaemon {
 protected:
  void SetUp() override {
    // Ten thousand listed names from blocks.txt, and one more from the API.
    std::string blocks;
    // blocks.txt is comma-separated with a trailing comma: n0.bulk.test through n9999.bulk.test,
    // then listed.test.
    for (int i = 0; i < 10000; ++i) blocks += "n" + std::to_string(i) + ".bulk.test,";
    root_.write("blocks.txt", blocks + "listed.test,");
    start({"-proxy=127.0.0.1:0"});
  }
};

TEST_F(PacScript, RealEngineSendsListedNamesAndTheirSubDomainsToTheProxy) {
  // This name is added through the API after start, so the script must reflect runtime additions
  // as well as the file.
  httpGet(daemon_.http, "/addblock?domain=api.test");
  // A name that would end the script's text if it went in as it stands.
  httpGet(daemon_.http, "/addblock?domain=x%22%3BFindProxyForURL%3Dnull%3B%22");

  auto pac = httpGet(daemon_.http, "/proxy.pac");
  ASSERT_EQ(pac.status, 200);
  EXPECT_EQ(pac.header("content-type"), "applications/javascript");
  // The log shows the template was read from this root's pac.js, not from the build's document
  // root.
  EXPECT_NE(log().find("file path: " + root_.path.string() + "/pac.js\n"), std::string::npos);

  const std::string proxy = "PROXY 127.0.0.1:0";
  // Subdomains of a listed name go to the proxy at any depth; xlisted.test shares only a suffix,
  // not a label, so it stays direct. bulk.test is a parent of listed names, n10000 lies past the
  // last listed number, and "test" and "constructor" match nothing listed.
  const std::map<std::string, std::string> want = {
      {"listed.test", proxy},     {"www.listed.test", proxy}, {"a.b.listed.test", proxy},
      {"api.test", proxy},        {"n0.bulk.test", proxy},    {"www.n9999.bulk.test", proxy},
      {"xlisted.test", "DIRECT"}, {"bulk.test", "DIRECT"},    {"n10000.bulk.test", "DIRECT"},
      {"example.org", "DIRECT"},  {"test", "DIRECT"},         {"constructor", "DIRECT"},
  };
  std::vector<std::string> hosts;
  for (const auto& [h, r] : want) hosts.push_back(h);
  // Whole maps are compared, so a host the engine failed to answer shows up as missing.
  EXPECT_EQ(evaluatePAC(root_, pac.body, hosts), want);
}

TEST_F(PacScript, TemplateReadAtEveryRequest) {
  // Removing the template between requests shows it is not cached: the next request fails with
  // 501.
  std::filesystem::remove(root_.path / "pac.js");
  auto missing = httpGet(daemon_.http, "/proxy.pac");
  EXPECT_EQ(missing.status, 501);
  EXPECT_EQ(missing.body, "Internal Server Failed\n");

  // An unclosed section tag fails rendering, just as a missing file does.
  root_.write("pac.js", "{{#domains}}");
  EXPECT_EQ(httpGet(daemon_.http, "/proxy.pac").status, 501);

  // An empty template renders an empty 200 answer with the usual content type.
  root_.write("pac.js", "");
  auto empty = httpGet(daemon_.http, "/proxy.pac");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("content-type"), "applications/javascript");
  EXPECT_EQ(empty.body, "");

  root_.write("pac.js", "{{proxy}}");
  EXPECT_EQ(httpGet(daemon_.http, "/proxy.pac").body, "127.0.0.1:0");
}

}  // namespace
