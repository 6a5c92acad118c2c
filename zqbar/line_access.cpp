// Line activation: take a line into use, or release the active one.
#include "zqbar/app_delegate.h"
#include "zqbar/percent_encode.h"

namespace zq::zqbar {

void AppDelegate::access(const MenuItemPtr& item) {
  std::string code = jsonText(member(item->representedObject, "code"));
  bool release = proxyCode && *proxyCode == code;
  std::string url = "http://" + config("http") + (release ? "/v0/access/del" : "/v0/access/set") +
                    "?token=" + percentEncode(token.value_or("")) + "&code=" + percentEncode(code);
  // The item is held until its answer is handled, even if a newer list replaced it.
  platform_.http.GET(url, [this, item, release](HTTPOutcome o) {
    if (!o.object) {
      notify("提醒", kSignInPrompt);
    } else if (release) {
      callbackAccessDel(*o.object, item);
    } else {
      callbackAccessSet(*o.object, item);
    }
  });
}

void AppDelegate::callbackAccessSet(const nlohmann::json& answer, const MenuItemPtr& item) {
  if (!goodAnswer(answer)) return;
  proxyCode = jsonText(member(item->representedObject, "code"));
  defaults->setObject(*proxyCode, "mrvproxy");
  defaults->synchronize();
  notify("提醒", "线路【" + jsonText(member(item->representedObject, "name")) + "】启用成功! ");
  updateMenu();
}

void AppDelegate::callbackAccessDel(const nlohmann::json& answer, const MenuItemPtr& item) {
  if (!goodAnswer(answer)) return;
  proxyCode.reset();
  defaults->removeObjectForKey("mrvproxy");
  defaults->synchronize();
  item->state = ControlState::Off;
  updateMenu();
  notify("提醒", "线路停用成功! ");
}

}  // namespace zq::zqbar
