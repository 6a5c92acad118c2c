/*
 * Factory methods for the menu model. Each builds its object under shared ownership, and the menu
 * and status bar versions also append it to their own list. The caller and the container therefore
 * hold the same object, so later edits through the returned pointer show in the container.
 */
#include "zqbar/menu.h"

namespace zq::zqbar {

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title(std::move(title)), action(std::move(action)), keyEquivalent(std::move(keyEquivalent)) {}

MenuItemPtr MenuItem::separatorItem() {
  auto item = std::make_shared<MenuItem>("", "", "");
  // A separator has an empty title, action and key equivalent; only this flag tells it apart from
  // an ordinary item.
  item->isSeparator = true;
  return item;
}

MenuItemPtr Menu::addItemWithTitle(std::string title, std::string action, std::string keyEquivalent) {
  auto item = std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
  // The menu keeps its own reference, so the caller may drop the returned item or set its target,
  // state or submenu afterwards.
  items.push_back(item);
  return item;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
  auto item = std::make_shared<StatusItem>(length);
  items_.push_back(item);
  return item;
}

}  // namespace zq::zqbar
