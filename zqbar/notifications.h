#pragma once
// User notifications: the app schedules each notice on a centre, which asks its delegate
// whether to show it while the app is in front and reports clicks back.
#include <optional>
#include <string>

namespace zq::zqbar {

struct Notification {
  std::string title;
  std::optional<std::string> subtitle;
  bool hasActionButton = false;
  std::string actionButtonTitle;
  std::string otherButtonTitle;
};

class NotificationCenterDelegate {
 public:
  virtual ~NotificationCenterDelegate() = default;
  virtual bool shouldPresentNotification(const Notification& n) = 0;
  virtual void didActivateNotification(const Notification& n) = 0;
};

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  void setDelegate(NotificationCenterDelegate* d) { delegate_ = d; }
  NotificationCenterDelegate* delegate() const { return delegate_; }
  virtual void scheduleNotification(const Notification& n) = 0;

 protected:
  NotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace zq::zqbar
