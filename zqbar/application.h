#pragma once
// The application object: it owns the event loop, dispatches events to the key window
// and sends actions along the responder chain (key window, application, its delegate).
#include <functional>
#include <string_view>
#include <vector>

#include "zqbar/responder.h"
#include "zqbar/run_loop.h"

namespace zq::zqbar {

class Window;

class ApplicationDelegate : public Responder {
 public:
  virtual void applicationDidFinishLaunching() = 0;
};

class Application : public Responder {
 public:
  explicit Application(RunLoop& loop) : loop_(loop) {}

  RunLoop& loop() { return loop_; }
  void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  ApplicationDelegate* delegate() const { return delegate_; }

  // Tells the delegate that launching has finished, then runs the loop until terminate().
  void run();
  // Runs the hooks (such as flushing the user defaults) and stops the loop.
  void terminate(Object* sender);
  void addTerminateHook(std::function<void()> hook) { terminateHooks_.push_back(std::move(hook)); }
  bool terminated() const { return terminated_; }

  // Every event of the loop comes here; key-down events go to the key window.
  virtual void sendEvent(const Event& event);
  // Sends `action` to `to`, or with no target to the first receiver along the chain;
  // true when some receiver took it.
  bool sendAction(std::string_view action, Responder* to, Object* from);
  Responder* targetForAction(std::string_view action, Responder* to) const;

  Window* keyWindow() const { return keyWindow_; }
  void setKeyWindow(Window* window) { keyWindow_ = window; }
  void activateIgnoringOtherApps(bool) { active_ = true; }
  bool isActive() const { return active_; }

 private:
  RunLoop& loop_;
  ApplicationDelegate* delegate_ = nullptr;
  Window* keyWindow_ = nullptr;
  bool active_ = false;
  bool terminated_ = false;
  std::vector<std::function<void()>> terminateHooks_;
};

}  // namespace zq::zqbar
