// Sign-in road, periodic refresh and notices.
#include "zqbar/app_delegate.h"
#include "zqbar/percent_encode.h"

namespace zq::zqbar {

// The appid and proxies endpoints use the configured http host, not accountURL.
std::string AppDelegate::appidURL() const { return "http://" + config("http") + "/v0/appid"; }

// Each segment is percent-encoded, and a missing device ID or appid becomes an empty segment:
// secret s, no serial, appid a1 and version 2.0 give /v0/token/s//a1/2.0.
std::string AppDelegate::tokenURL() {
  return platform_.paths.accountURL + "/v0/token/" + percentEncode(config("secret")) + "/" +
         percentEncode(deviceID().value_or("")) + "/" + percentEncode(appid.value_or("")) + "/" +
         percentEncode(config("version"));
}

std::string AppDelegate::proxiesURL() const {
  return "http://" + config("http") + "/v0/proxies?token=" + percentEncode(token.value_or(""));
}

// Only a numeric 200 passes, so the string "200" fails; any failure posts a notice whose subtitle
// is status_txt, or none when status_txt is absent.
bool AppDelegate::goodAnswer(const nlohmann::json& answer) {
  const auto& code = member(answer, "status_code");
  if (code.is_number() && code == 200) return true;
  const auto& text = member(answer, "status_txt");
  notify("提醒", text.is_null() ? std::nullopt : std::optional<std::string>(jsonText(text)));
  return false;
}

// Starts the sign-in chain of appid, then token, then proxies, each request made from the previous
// answer's callback; a transport failure at any stage posts the sign-in prompt and ends the chain.
void AppDelegate::health() {
  platform_.http.GET(appidURL(), [this](HTTPOutcome o) {
    if (o.object) {
      callbackAppid(*o.object);
    } else {
      notify("提醒", kSignInPrompt);
    }
  });
}

void AppDelegate::callbackAppid(const nlohmann::json& answer) {
  if (!goodAnswer(answer)) return;
  // step records the stage reached so mytick resumes there: 0 asks for an appid, 1 for a token,
  // anything else for proxies.
  step = 1;
  const auto& id = member(member(answer, "data"), "appid");
  // A missing appid stays none and becomes an empty segment of tokenURL.
  appid = id.is_null() ? std::nullopt : std::optional<std::string>(jsonText(id));
  platform_.http.GET(tokenURL(), [this](HTTPOutcome o) {
    if (o.object) {
      callbackToken(*o.object);
    } else {
      notify("提醒", kSignInPrompt);
    }
  });
}

void AppDelegate::callbackToken(const nlohmann::json& answer) {
  if (!goodAnswer(answer)) return;
  const auto& t = member(member(answer, "data"), "token");
  token = t.is_null() ? std::nullopt : std::optional<std::string>(jsonText(t));
  step = 2;
  platform_.http.GET(proxiesURL(), [this](HTTPOutcome o) {
    if (o.object) {
      callbackProxies(*o.object);
    } else {
      notify("提醒", kSignInPrompt);
    }
  });
}

void AppDelegate::callbackProxies(const nlohmann::json& answer) {
  if (!goodAnswer(answer)) return;
  step = 3;
  proxies = member(answer, "data");
  // An empty or non-array answer leaves the previous submenu in place.
  if (proxies->is_array() && !proxies->empty()) {
    auto lines = std::make_shared<Menu>();
    for (const auto& line : *proxies) {
      auto item = std::make_shared<MenuItem>(jsonText(member(line, "name")), "access", "");
      item->target = this;
      item->representedObject = line;
      lines->addItem(item);
      // The line that was active in an earlier run is taken into use again, once.
      if (!inited && proxyCode && *proxyCode == jsonText(member(line, "code"))) {
        inited = true;
        proxyCode.reset();
        // inited is set before access runs, so later refreshes never reselect a line.
        access(item);
      }
    }
    proxiesMenuItem->submenu = lines;
  }
  // The system proxy is switched to bStatus once, on the first good proxies answer.
  if (!bHealth) {
    bHealth = true;
    toggleSystemProxy(bStatus);
  }
  updateMenu();
}

// The periodic refresh resumes the chain at step, and its callbacks carry it on as health does; a
// transport failure here notifies with the client's error description instead of the sign-in
// prompt.
void AppDelegate::mytick() {
  std::string url;
  void (AppDelegate::*next)(const nlohmann::json&) = nullptr;
  if (step == 0) {
    url = appidURL();
    next = &AppDelegate::callbackAppid;
  } else if (step == 1) {
    url = tokenURL();
    next = &AppDelegate::callbackToken;
  } else {
    url = proxiesURL();
    next = &AppDelegate::callbackProxies;
  }
  platform_.http.GET(url, [this, next](HTTPOutcome o) {
    if (o.object) {
      (this->*next)(*o.object);
    } else {
      notify("代理服务失败", o.errorDescription);
    }
  });
}

// With no serial number the device segment of tokenURL is empty.
std::optional<std::string> AppDelegate::deviceID() { return platform_.serialNumber(); }

// Every notice carries the same two button titles and goes straight to the centre.
void AppDelegate::notify(const std::string& title, const std::optional<std::string>& subTitle) {
  Notification n;
  n.title = title;
  n.subtitle = subTitle;
  n.hasActionButton = true;
  n.actionButtonTitle = "关闭";
  n.otherButtonTitle = "详情";
  notificationCenter->scheduleNotification(n);
}

// Notices are shown even while the app is in front.
bool AppDelegate::shouldPresentNotification(const Notification&) { return true; }

// Clicks on a notice have no effect.
void AppDelegate::didActivateNotification(const Notification&) {}

}  // namespace zq::zqbar
