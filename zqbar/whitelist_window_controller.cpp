#include "zqbar/whitelist_window_controller.h"

namespace zq::zqbar {

void WhiteListWindowController::windowDidLoad() {
  WindowController::windowDidLoad();
  Window* w = window();
  Rect frame = w->frame();
  webView_ = factory_.makeWebView({0, 0, frame.width, frame.height});
  webView_->setMainFrameURL("http://" + path_);
  w->setContentView(webView_);
}

void WhiteListWindowController::keyDown(const Event& event) {
  // The mask drops device-dependent bits, and the equality then requires Command alone, so
  // Command-Shift-W does not close the window.
  if ((event.modifierFlags & kDeviceIndependentModifierFlagsMask) == kCommandKeyMask &&
      event.charactersIgnoringModifiers == "w") {
    if (Window* w = window()) w->close();
  }
}

}  // namespace zq::zqbar
