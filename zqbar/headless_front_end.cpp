/*
 * Drives the app from a terminal. start registers a before-waiting observer on the run loop that
 * prints render's text whenever it differs from the last print. It also starts a reader thread
 * that splits the input descriptor into lines and posts each one to the loop, so input is handled
 * on the loop's thread. The stop pipe lets the destructor wake that thread out of poll. Windows
 * are kept as weak pointers, so they are listed without being kept alive.
 */
#include "zqbar/headless_front_end.h"

#include <poll.h>
#include <unistd.h>

#include <ostream>
#include <sstream>

#include "zqbar/property_list.h"

namespace zq::zqbar {

namespace {

// Each submenu is indented four spaces more than its parent; separators print as a dashed line,
// and hidden items still print, marked "(hidden)".
void renderMenu(std::ostringstream& out, const Menu& menu, const std::string& indent) {
  for (const auto& item : menu.items) {
    if (item->isSeparator) {
      out << indent << "----\n";
      continue;
    }
    out << indent << (item->state == ControlState::On ? "[x] " : "[ ] ") << item->title;
    if (item->hidden) out << " (hidden)";
    out << "\n";
    if (item->submenu) renderMenu(out, *item->submenu, indent + "    ");
  }
}

// This level is searched before any submenu, so a top-level title wins over a deeper item with the
// same title; hidden items, and everything under them, are never matched.
MenuItemPtr findItem(const Menu& menu, const std::string& title) {
  for (const auto& item : menu.items) {
    if (!item->isSeparator && !item->hidden && item->title == title) return item;
  }
  for (const auto& item : menu.items) {
    if (item->hidden || !item->submenu) continue;
    if (auto found = findItem(*item->submenu, title)) return found;
  }
  return nullptr;
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(Application& app, StatusBar& bar, std::string resourcePath, std::ostream& out)
    : app_(app), bar_(bar), resourcePath_(std::move(resourcePath)), out_(out) {}

// The single byte on the stop pipe makes the reader's poll return through its second descriptor;
// it is written only when the thread was started, and descriptors still at -1 are not closed.
HeadlessFrontEnd::~HeadlessFrontEnd() {
  if (input_.joinable()) {
    [[maybe_unused]] auto n = ::write(stopPipe_[1], "x", 1);
    input_.join();
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void HeadlessFrontEnd::start(int inputFd) {
  app_.loop().addBeforeWaitingObserver([this] { printIfChanged(); });
  inputFd_ = inputFd;
  // When the pipe cannot be made, the observer stays registered but no reader thread runs.
  if (pipe(stopPipe_) != 0) return;
  input_ = std::thread([this] {
    std::string pending;
    char buf[1024];
    for (;;) {
      pollfd fds[2] = {{inputFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      ssize_t n = ::read(inputFd_, buf, sizeof buf);
      if (n <= 0) return;  // the app goes on without input
      pending.append(buf, size_t(n));
      // Bytes after the last newline stay in pending until a later read completes the line; a
      // trailing carriage return is dropped so CRLF input still matches titles.
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        app_.loop().post([this, line] {
          if (!handleLine(line)) {
            out_ << "no such item: " << line << std::endl;
          }
        });
      }
    }
  });
}

void HeadlessFrontEnd::scheduleNotification(const Notification& n) {
  // A notice is dropped only when the app is active and the delegate declines it; otherwise it is
  // printed, with an empty subtitle when none is set.
  if (app_.isActive() && delegate_ && !delegate_->shouldPresentNotification(n)) return;
  out_ << "notice: " << n.title << " | " << n.subtitle.value_or("") << std::endl;
}

std::shared_ptr<Window> HeadlessFrontEnd::loadWindow(const std::string& nibName) {
  // The nib's window is described by a small property list; without one the window
  // gets a title and size of its own.
  std::string title = nibName;
  Rect frame{0, 0, 900, 600};
  // For nibName "Main" the file read is "<resourcePath>/Main.plist"; width and height go through
  // std::stod.
  if (auto d = readTextDictionary(resourcePath_ + "/" + nibName + ".plist")) {
    if (d->count("title")) title = d->at("title");
    if (d->count("width")) frame.width = std::stod(d->at("width"));
    if (d->count("height")) frame.height = std::stod(d->at("height"));
  }
  auto window = std::make_shared<Window>(app_, title, frame);
  windows_.push_back(window);
  return window;
}

std::shared_ptr<WebView> HeadlessFrontEnd::makeWebView(Rect frame) { return std::make_shared<WebView>(frame); }

std::string HeadlessFrontEnd::render() const {
  std::ostringstream out;
  for (const auto& item : bar_.items()) {
    out << "== status image: " << (item->image ? item->image->name : "none") << "\n";
    if (item->menu) renderMenu(out, *item->menu, "");
  }
  for (const auto& weak : windows_) {
    auto w = weak.lock();
    if (!w) continue;
    out << "window " << w->title() << ": " << (w->isVisible() ? "shown" : "hidden");
    if (auto* web = dynamic_cast<WebView*>(w->contentView().get())) out << " " << web->mainFrameURL();
    out << "\n";
  }
  out << "== end\n";
  return out.str();
}

void HeadlessFrontEnd::printIfChanged() {
  // Nothing is printed until the status bar has an item, and a turn that leaves the picture
  // unchanged prints nothing.
  if (bar_.items().empty()) return;
  std::string now = render();
  if (now == printed_) return;
  printed_ = now;
  out_ << now << std::flush;
}

bool HeadlessFrontEnd::handleLine(const std::string& line) {
  if (line.rfind("key ", 0) == 0) return key(line.substr(4));
  return click(line);
}

bool HeadlessFrontEnd::click(const std::string& title) {
  for (const auto& status : bar_.items()) {
    if (!status->menu) continue;
    auto item = findItem(*status->menu, title);
    if (!item || item->action.empty()) continue;
    // A menu item whose action has no receiver is disabled.
    if (!app_.targetForAction(item->action, item->target)) return false;
    app_.sendAction(item->action, item->target, item.get());
    return true;
  }
  return false;
}

bool HeadlessFrontEnd::key(const std::string& keys) {
  Event e;
  e.type = kEventTypeKeyDown;
  std::string rest = keys;
  // Each piece before a "+" is a modifier, as long as a character follows it: "cmd+shift+z" gives
  // Command and Shift with "z", while "cmd++" stops with rest "+" and sends "+". An unknown
  // modifier, or nothing left after the modifiers, rejects the line.
  for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
    std::string mod = rest.substr(0, plus);
    rest.erase(0, plus + 1);
    if (mod == "cmd") e.modifierFlags |= kCommandKeyMask;
    else if (mod == "shift") e.modifierFlags |= kShiftKeyMask;
    else if (mod == "option" || mod == "alt") e.modifierFlags |= kAlternateKeyMask;
    else if (mod == "ctrl") e.modifierFlags |= kControlKeyMask;
    else if (mod == "capslock") e.modifierFlags |= kCapsLockKeyMask;
    else if (mod == "fn") e.modifierFlags |= kFunctionKeyMask;
    else return false;
  }
  if (rest.empty()) return false;
  e.charactersIgnoringModifiers = rest;
  app_.sendEvent(e);
  return true;
}

}  // namespace zq::zqbar
