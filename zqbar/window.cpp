/*
 * Window, web view and controller behaviour. Setting a content view links it to its window, and
 * loading a window links it to its controller. A view's unhandled events and actions therefore
 * climb view, window, controller. The window is loaded lazily on the first window() call.
 */
#include "zqbar/window.h"

#include "zqbar/application.h"

namespace zq::zqbar {

Window::Window(Application& app, std::string title, Rect frame) : app_(app), title_(std::move(title)), frame_(frame) {}

void Window::setContentView(std::shared_ptr<Responder> view) {
  contentView_ = std::move(view);
  // Linking the view to the window makes the window the next responder for whatever the view does
  // not handle.
  if (contentView_) contentView_->setNextResponder(this);
}

// With no content view, the window itself receives key events first.
Responder* Window::firstResponder() { return contentView_ ? contentView_.get() : this; }

void Window::makeKeyAndOrderFront(Object*) {
  visible_ = true;
  app_.setKeyWindow(this);
}

void Window::close() {
  visible_ = false;
  // The key window is cleared only when it is this window, leaving another key window in place.
  if (app_.keyWindow() == this) app_.setKeyWindow(nullptr);
}

void WebView::setMainFrameURL(std::string url) {
  url_ = std::move(url);
  // Every call counts as a load, including one with the same URL.
  ++loads_;
}

namespace {
constexpr std::string_view kEditActions[] = {"cut", "copy", "paste", "undo", "redo", "selectAll"};
}

bool WebView::respondsTo(std::string_view action) const {
  for (auto a : kEditActions) {
    if (a == action) return true;
  }
  return false;
}

void WebView::perform(std::string_view action, Object*) { editActions_.emplace_back(action); }

void WebView::keyDown(const Event& event) {
  // Keys without Command stop in the view; keys with Command go on to the base handling.
  if (event.modifierFlags & kCommandKeyMask) Responder::keyDown(event);
}

WindowController::WindowController(WindowFactory& factory, std::string nibName)
    : factory_(factory), nibName_(std::move(nibName)) {}

Window* WindowController::window() {
  if (!window_) {
    window_ = factory_.loadWindow(nibName_);
    // When the factory returns nothing, nothing is cached, so the next call tries loading again.
    if (!window_) return nullptr;
    // The window is linked to its controller before windowDidLoad, so a subclass's setup already
    // sees the full chain.
    window_->setNextResponder(this);
    windowDidLoad();
  }
  return window_.get();
}

void WindowController::showWindow(Object* sender) {
  if (auto* w = window()) w->makeKeyAndOrderFront(sender);
}

}  // namespace zq::zqbar
