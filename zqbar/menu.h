#pragma once
// The status item and its menu as a plain model that a front end renders: titles, actions
// and targets, check states, hidden items, submenus and represented objects.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zqbar/responder.h"

namespace zq::zqbar {

class Menu;

struct Image {
  std::string name;
  std::string path;  // the resource file, empty when the platform draws it itself
  double width = 0, height = 0;
  void setSize(double w, double h) {
    width = w;
    height = h;
  }
};

enum class ControlState { Off, On };

class MenuItem : public Object, public std::enable_shared_from_this<MenuItem> {
 public:
  MenuItem(std::string title, std::string action, std::string keyEquivalent);
  static std::shared_ptr<MenuItem> separatorItem();

  std::string title;
  std::string action;                 // empty: the item only opens its submenu
  Responder* target = nullptr;        // none: the action goes along the responder chain
  std::string keyEquivalent;
  ControlState state = ControlState::Off;
  bool hidden = false;
  std::shared_ptr<Menu> submenu;
  nlohmann::json representedObject;  // null when none
  bool isSeparator = false;
};

using MenuItemPtr = std::shared_ptr<MenuItem>;

class Menu {
 public:
  explicit Menu(std::string title = {}) : title(std::move(title)) {}

  void addItem(MenuItemPtr item) { items.push_back(std::move(item)); }
  MenuItemPtr addItemWithTitle(std::string title, std::string action, std::string keyEquivalent);
  const std::vector<MenuItemPtr>& itemArray() const { return items; }

  std::string title;
  double minimumWidth = 0;
  std::vector<MenuItemPtr> items;
};

class StatusItem {
 public:
  explicit StatusItem(double length) : length(length) {}

  double length;
  std::shared_ptr<Image> image;
  bool highlightMode = false;
  std::shared_ptr<Menu> menu;
};

// The system status bar: the items it shows, for the front end.
class StatusBar {
 public:
  std::shared_ptr<StatusItem> statusItemWithLength(double length);
  const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }

 private:
  std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace zq::zqbar
