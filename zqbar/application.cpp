/*
 * Runs the event loop for the app and routes its key presses and named actions.
 */
#include "zqbar/application.h"

#include "zqbar/window.h"

namespace zq::zqbar {

void Application::run() {
  // Posted rather than called, so launching runs inside the loop once it has started.
  loop_.post([this] {
    if (delegate_) delegate_->applicationDidFinishLaunching();
  });
  loop_.run();
}

void Application::terminate(Object*) {
  // A second terminate does nothing, so the hooks run only once.
  if (terminated_) return;
  terminated_ = true;
  for (auto& hook : terminateHooks_) hook();
  loop_.stop();
}

void Application::sendEvent(const Event& event) {
  if (event.type != kEventTypeKeyDown || !keyWindow_) return;
  keyWindow_->firstResponder()->keyDown(event);
}

Responder* Application::targetForAction(std::string_view action, Responder* to) const {
  // An explicit target gets the action or nothing; there is no fallback along the chain.
  if (to) return to->respondsTo(action) ? to : nullptr;
  if (keyWindow_) {
    for (Responder* r = keyWindow_->firstResponder(); r; r = r->nextResponder()) {
      if (r->respondsTo(action)) return r;
    }
  }
  if (respondsTo(action)) return const_cast<Application*>(this);
  if (delegate_ && delegate_->respondsTo(action)) return delegate_;
  return nullptr;
}

bool Application::sendAction(std::string_view action, Responder* to, Object* from) {
  Responder* target = targetForAction(action, to);
  if (!target) return false;
  target->perform(action, from);
  return true;
}

}  // namespace zq::zqbar
