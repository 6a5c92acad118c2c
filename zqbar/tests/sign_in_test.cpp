/*
 * Drives the controller d through its sign-in road with a scripted HTTP client: start() and each
 * tick() send the request for the current stage, http.answer, fail and reply settle the pending
 * request on a path, and the journal records requests, tool runs and notices in order. The road
 * asks for the app id, then a token, then the proxy-line list, and d.step counts the stages
 * passed, from 0 to 3. Tests compare the journal from a mark taken after set-up they ignore, then
 * check d's fields, menu items and shown notices.
 */
#include "zqbar/http_client.h"
#include "zqbar/tests/scripted_platform.h"

namespace zq::zqbar::testing {
namespace {

// Uses the Controller fixture unchanged; the subclass only names the suite.
class SignIn : public Controller {};

TEST_F(SignIn, RoadFillsTheLineMenuAndAppliesTheProxy) {
  // Each value holds characters that must be escaped in a path segment: the expected URL shows '/'
  // as %2F, the space as %20, '+' as %2B and the last character as its three UTF-8 bytes
  // %E7%A7%98.
  config["secret"] = "s/e c+ret秘";
  config["version"] = "1.2 beta";
  // The two raw trailing bytes come out byte for byte as %C3%A4, and the version's space as %20,
  // so the token URL carries secret, serial, app id and version in that order, each
  // percent-encoded.
  serial = "C02 XY/Z\xc3\xa4";
  start();
  // Only what follows start() is compared, so the start-up's own tool runs and requests stay out
  // of the expected list.
  size_t mark = journal.lines.size();
  http.answer("/v0/appid", envelope(200, "OK", json{{"appid", "0f3a"}}));
  EXPECT_EQ(d.step, 1);
  EXPECT_EQ(d.appid, "0f3a");
  // Characters that mean something in a query, '&' and '=' among them, must reach the list
  // request's token parameter as %26 and %3D.
  http.answer("/v0/token/", envelope(200, "OK", json{{"token", "tok en/+&="}}));
  EXPECT_EQ(d.step, 2);
  // Three lines in the list; this answer moves the road to its last stage, 3.
  http.answer("/v0/proxies", envelope(200, "OK", json::array({line("jp", "东京"), line("hk", "香港"), line("us", "美国")})));
  EXPECT_EQ(d.step, 3);

  std::vector<std::string> expected = {
      "GET http://auth.zq.test/v0/token/s%2Fe%20c%2Bret%E7%A7%98/C02%20XY%2FZ%C3%A4/0f3a/1.2%20beta",
      "GET http://127.0.0.1:9678/v0/proxies?token=tok%20en%2F%2B%26%3D",
      helperRun("global 127.0.0.1:9578"),  // the first list of the run
      helperRun("global 127.0.0.1:9578"),  // the menu update while enabled and healthy
  };
  // Slices the journal from the mark to its end, and prints the whole journal on a mismatch.
  EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()), expected)
      << journal.text();

  EXPECT_TRUE(d.bHealth);
  // The submenu keeps the list's order, each item titled by its line's name.
  EXPECT_EQ(submenuTitles(), (std::vector<std::string>{"东京", "香港", "美国"}));
  for (auto& item : d.proxiesMenuItem->submenu->items) {
    EXPECT_EQ(item->action, "access");
    EXPECT_EQ(item->target, &d);
    EXPECT_EQ(item->keyEquivalent, "");
  }
  // Each item's representedObject equals the JSON line it was built from.
  EXPECT_EQ(lineItem("香港")->representedObject, line("hk", "香港"));
  EXPECT_FALSE(d.proxiesMenuItem->hidden);
  // With no stored settings, status and auto mode are checked and PAC is not.
  EXPECT_EQ(d.statusMenuItem->state, ControlState::On);
  EXPECT_EQ(d.autoMenuItem->state, ControlState::On);
  EXPECT_EQ(d.pacMenuItem->state, ControlState::Off);
  EXPECT_EQ(image(), "logo2");  // no line active yet
  // A good road shows no notice.
  EXPECT_TRUE(center.shown.empty());
}

// Each row: the stage whose answer fails, and the answer.
struct FailingAnswer {
  // Also the test name, returned by the generator lambda and printed by PrintTo.
  const char* name;
  // Must be one of the road's three paths; the test answers the stages before it with good
  // envelopes.
  const char* path;
  json answer;
  // Expected notice subtitle; nullopt means the notice line ends in "(none)".
  std::optional<std::string> subtitle;
};

// Lets gtest print a row by its name rather than its bytes.
void PrintTo(const FailingAnswer& row, std::ostream* os) { *os << row.name; }

class SignInFailure : public Controller, public ::testing::WithParamInterface<FailingAnswer> {};

TEST_P(SignInFailure, ShowsTheStatusTextAndChangesNothing) {
  const auto& row = GetParam();
  start();
  const char* road[] = {"/v0/appid", "/v0/token/", "/v0/proxies"};
  json good[] = {envelope(200, "OK", json{{"appid", "a1"}}), envelope(200, "OK", json{{"token", "t1"}}),
                 envelope(200, "OK", json::array({line("jp", "东京")}))};
  int stage = 0;
  // Answers each earlier stage well, so stage ends at the index of row.path with its request
  // pending.
  for (; std::string(road[stage]) != row.path; ++stage) http.answer(road[stage], good[stage]);
  // Saved to show that a refused answer leaves step and token as they were.
  auto stepBefore = d.step;
  auto tokenBefore = d.token;
  size_t mark = journal.lines.size();

  http.answer(row.path, row.answer);

  // A notice line reads "notice <title> | <subtitle>"; each refusal here uses the same title, and
  // the subtitle is the envelope's status text.
  std::vector<std::string> expected = {"notice 提醒 | " + row.subtitle.value_or("(none)")};
  EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()), expected)
      << journal.text();
  EXPECT_EQ(d.step, stepBefore);
  EXPECT_EQ(d.token, tokenBefore);
  EXPECT_FALSE(d.bHealth);
  EXPECT_TRUE(submenuTitles().empty());
  ASSERT_EQ(center.shown.size(), 1u);
  // Each refusal notice carries an action button and a second button, with the titles checked
  // here.
  EXPECT_TRUE(center.shown[0].hasActionButton);
  EXPECT_EQ(center.shown[0].actionButtonTitle, "关闭");
  EXPECT_EQ(center.shown[0].otherButtonTitle, "详情");
}

// The rows show that only a numeric code of 200 passes: the code as text "200", a missing code, or
// a body that is no object all count as refused, and the array body has no status text to show.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignInFailure,
    ::testing::Values(FailingAnswer{"appidRefused", "/v0/appid", envelope(500, "INVALID_REQUEST"), "INVALID_REQUEST"},
                      FailingAnswer{"tokenRefused", "/v0/token/", envelope(403, "客户端未授权"), "客户端未授权"},
                      FailingAnswer{"codeAsText", "/v0/token/", json{{"status_code", "200"}, {"status_txt", "OK"}},
                                    "OK"},
                      FailingAnswer{"codeMissing", "/v0/proxies", json{{"status_txt", "无"}}, "无"},
                      FailingAnswer{"notAnObject", "/v0/proxies", json::array(), std::nullopt},
                      FailingAnswer{"linesRefused", "/v0/proxies", envelope(500, "该账户无可用的代理服务"),
                                    "该账户无可用的代理服务"}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure of the request from start() shows the generic prompt; an app-id failure after a tick
// shows the connection error as subtitle under another title.
TEST_F(SignIn, FailedRequestsPromptAndTheTickRepeatsTheStage) {
  start();
  http.fail("/v0/appid", "Could not connect to the server.");
  EXPECT_EQ(journal.lines.back(), "notice 提醒 | 请点击菜单(启用加速服务)开始加速。");
  EXPECT_EQ(d.step, 0);

  tick();
  EXPECT_EQ(journal.lines.back(), "GET http://127.0.0.1:9678/v0/appid");
  http.fail("/v0/appid", "Could not connect to the server.");
  EXPECT_EQ(journal.lines.back(), "notice 代理服务失败 | Could not connect to the server.");

  // A good app id and a failing token request: the next tick asks for the token.
  tick();
  http.answer("/v0/appid", envelope(200, "OK", json{{"appid", "a1"}}));
  // A token failure leaves step at 1 and shows the generic prompt, not the error text.
  http.fail("/v0/token/", "The request timed out.");
  EXPECT_EQ(journal.lines.back(), "notice 提醒 | 请点击菜单(启用加速服务)开始加速。");
  EXPECT_EQ(d.step, 1);
  tick();
  // Same secret/serial/app id/version layout as the first test, with the fixture's values.
  EXPECT_EQ(journal.lines.back(), "GET http://auth.zq.test/v0/token/c0ffee/SN1/a1/1.2.1");
}

// A JSON body that is no envelope at all, as the HTTP client judges it, is no answer: each
// request of the road then prompts as for a body that does not parse.
TEST_F(SignIn, BodiesThatAreNotObjectsPromptLikeBrokenOnes) {
  start();
  // Settles the request start() sent, so each pass below begins with none pending.
  http.fail("/v0/appid", "down");
  const char* road[] = {"/v0/appid", "/v0/token/", "/v0/proxies"};
  json good[] = {envelope(200, "OK", json{{"appid", "a1"}}), envelope(200, "OK", json{{"token", "t1"}})};
  // Five valid JSON values that are not objects and one text that does not parse, each tried at
  // all three stages: eighteen passes.
  for (const char* body : {"[1,2]", "200", "\"OK\"", "null", "true", "{broken"}) {
    for (int stage = 0; stage < 3; ++stage) {
      // Each pass calls d.health() and answers the stages before road[stage] well, so the judged
      // body lands on exactly that stage.
      d.health();
      for (int i = 0; i < stage; ++i) http.answer(road[i], good[i]);
      size_t mark = journal.lines.size();
      // judgeResponse gives the HTTP client's verdict on a raw 200 response, so d receives the
      // body as that client would hand it over.
      http.reply(road[stage], judgeResponse(200, "application/json", body));
      EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()),
                std::vector<std::string>{"notice 提醒 | 请点击菜单(启用加速服务)开始加速。"})
          << body << " answering " << road[stage];
    }
  }
  // After every pass nothing was signed in: not healthy and no lines.
  EXPECT_FALSE(d.bHealth);
  EXPECT_TRUE(submenuTitles().empty());
}

TEST_F(SignIn, TickSendsExactlyOneRequestForTheStage) {
  start();
  http.fail("/v0/appid", "down");
  // The fourth entry repeats the list request: once the road is complete, a tick only refreshes
  // the line list.
  const std::vector<std::string> byStage = {
      "GET http://127.0.0.1:9678/v0/appid",
      "GET http://auth.zq.test/v0/token/c0ffee/SN1/a1/1.2.1",
      "GET http://127.0.0.1:9678/v0/proxies?token=t1",
      "GET http://127.0.0.1:9678/v0/proxies?token=t1",
  };
  const char* answered[] = {"/v0/appid", "/v0/token/", "/v0/proxies"};
  json answers[] = {envelope(200, "OK", json{{"appid", "a1"}}), envelope(200, "OK", json{{"token", "t1"}}),
                    envelope(200, "OK", json::array({line("jp", "东京")}))};
  // Four ticks: one for each of stages 0 to 2, and one more at stage 3.
  for (int stage = 0; stage < 4; ++stage) {
    ASSERT_EQ(d.step, stage);
    size_t mark = journal.lines.size();
    tick();
    EXPECT_EQ(std::vector<std::string>(journal.lines.begin() + long(mark), journal.lines.end()),
              std::vector<std::string>{byStage[size_t(stage)]})
        << "stage " << stage;
    if (stage == 3) break;
    // The answer moves the road one stage on; its own follow-up request is failed.
    http.answer(answered[stage], answers[stage]);
    // Stage 2's answer completes the road, so there is no follow-up request to fail.
    if (stage < 2) http.fail(answered[stage + 1], "down");
  }
}

TEST_F(SignIn, RememberedLineIsTakenIntoUseOnce) {
  // Stores "hk" under the remembered-line key before start-up.
  defaults.setObject("hk", "mrvproxy");
  start();
  // inited is false while a remembered line still waits to be taken into use.
  EXPECT_FALSE(d.inited);
  signIn(json::array({line("jp", "东京"), line("hk", "香港"), line("us", "美国")}));

  // Filters the journal to access requests; exactly one sets line hk with the token.
  auto sets = journal.starting("GET http://127.0.0.1:9678/v0/access");
  EXPECT_EQ(sets, std::vector<std::string>{"GET http://127.0.0.1:9678/v0/access/set?token=t1&code=hk"});
  EXPECT_TRUE(d.inited);
  // Start-up had set proxyCode to the remembered code; it is empty while the access request is
  // pending and set again by the answer.
  EXPECT_FALSE(d.proxyCode);  // until the answer comes
  http.answer("/v0/access/set", envelope(200, "OK"));
  EXPECT_EQ(d.proxyCode, "hk");
  // A successful access shows one notice naming the line.
  EXPECT_EQ(journal.starting("notice"), std::vector<std::string>{"notice 提醒 | 线路【香港】启用成功! "});
  EXPECT_EQ(checkedLines(), std::vector<std::string>{"香港"});
  EXPECT_EQ(d.proxiesMenuItem->state, ControlState::On);
  // The status image switches from logo2 to logo once a line is in use.
  EXPECT_EQ(image(), "logo");

  // A later list holding the same line does not take it into use again.
  tick();
  // Same line again; the number of access requests stays one.
  http.answer("/v0/proxies", envelope(200, "OK", json::array({line("hk", "香港")})));
  EXPECT_EQ(journal.starting("GET http://127.0.0.1:9678/v0/access").size(), 1u);
}

TEST_F(SignIn, RememberedLineMissingFromTheListIsLookedForAgain) {
  defaults.setObject("hk", "mrvproxy");
  start();
  // hk is not in this list, so no access request is sent and proxyCode keeps the remembered code.
  signIn(json::array({line("jp", "东京")}));
  EXPECT_TRUE(journal.starting("GET http://127.0.0.1:9678/v0/access").empty());
  EXPECT_EQ(d.proxyCode, "hk");
  EXPECT_FALSE(d.inited);
  EXPECT_EQ(image(), "logo2");
  EXPECT_EQ(d.proxiesMenuItem->state, ControlState::Off);

  // The next tick's list holds hk, and now the access request goes out.
  tick();
  http.answer("/v0/proxies", envelope(200, "OK", json::array({line("jp", "东京"), line("hk", "香港")})));
  EXPECT_EQ(journal.starting("GET http://127.0.0.1:9678/v0/access"),
            std::vector<std::string>{"GET http://127.0.0.1:9678/v0/access/set?token=t1&code=hk"});
}

TEST_F(SignIn, LaterListsRebuildTheMenuAndAnEmptyOneKeepsIt) {
  defaults.setObject("hk", "mrvproxy");
  start();
  signIn(json::array({line("jp", "东京"), line("hk", "香港")}));
  http.answer("/v0/access/set", envelope(200, "OK"));
  // Kept to show that the next list builds fresh items rather than reusing this one.
  auto oldItem = lineItem("香港");

  tick();
  // New order and a new line: the submenu follows the list, and hk keeps its check mark.
  http.answer("/v0/proxies", envelope(200, "OK", json::array({line("hk", "香港"), line("us", "美国"), line("jp", "东京")})));
  EXPECT_EQ(submenuTitles(), (std::vector<std::string>{"香港", "美国", "东京"}));
  EXPECT_NE(lineItem("香港"), oldItem);
  EXPECT_EQ(checkedLines(), std::vector<std::string>{"香港"});

  size_t notices = center.shown.size();
  tick();
  // An empty later list leaves the menu, the step and the notices as they were.
  http.answer("/v0/proxies", envelope(200, "OK", json::array()));
  EXPECT_EQ(submenuTitles(), (std::vector<std::string>{"香港", "美国", "东京"}));
  EXPECT_EQ(d.step, 3);
  EXPECT_EQ(center.shown.size(), notices);
}

TEST_F(SignIn, FirstListWhileDisabledTurnsTheProxyOffOnce) {
  // A stored false status.
  defaults.setBool(false, "mrvstatus");
  start();
  size_t mark = journal.lines.size();
  signIn(json::array({line("jp", "东京")}));
  // Only tool runs after the mark: a single "off" and no global setting, caused by the first list.
  auto runs = journal.starting("run mrvhelper", mark);
  EXPECT_EQ(runs, std::vector<std::string>{helperRun("off")});
  EXPECT_TRUE(d.bHealth);
  EXPECT_EQ(d.statusMenuItem->state, ControlState::Off);
}

TEST_F(SignIn, AnEmptyFirstListMakesTheAppHealthy) {
  start();
  // An empty first list still counts as signed in, with the line item hidden.
  signIn(json::array());
  EXPECT_TRUE(d.bHealth);
  EXPECT_EQ(d.step, 3);
  EXPECT_TRUE(d.proxiesMenuItem->hidden);
  EXPECT_TRUE(center.shown.empty());
}

TEST_F(SignIn, NoticesAreShownWhileTheAppIsInFrontAndClicksDoNothing) {
  start();
  Notification n;
  // Notices are presented even while the app is in front, and activating one adds nothing to the
  // journal.
  EXPECT_TRUE(d.shouldPresentNotification(n));
  auto before = journal.lines;
  d.didActivateNotification(n);
  EXPECT_EQ(journal.lines, before);
}

}  // namespace
}  // namespace zq::zqbar::testing
