/*
 * Checks how ZQApplication turns Command-key edit shortcuts into edit actions for the key window's
 * first responder, and how a key that is not mapped, or an action nobody takes, reaches that
 * responder as a plain key. It also checks that the whitelist window controller closes only on
 * Command-W and stops other keys. RecordingResponder records what it is sent, and Windows makes
 * plain fixed-size windows.
 */
#include <gtest/gtest.h>

#include "zqbar/whitelist_window_controller.h"
#include "zqbar/zq_application.h"

namespace zq::zqbar {
namespace {

// Takes every edit action, or none, and records the key events that reach it.
struct RecordingResponder : Responder {
  // Setting takesEdits to false makes respondsTo refuse every action, which forces the fallback to
  // a key event.
  bool takesEdits = true;
  std::vector<std::string> actions;
  std::vector<std::string> keys;
  bool respondsTo(std::string_view a) const override {
    return takesEdits && (a == "cut" || a == "copy" || a == "paste" || a == "undo" || a == "redo" || a == "selectAll");
  }
  void perform(std::string_view a, Object*) override { actions.emplace_back(a); }
  void keyDown(const Event& e) override { keys.push_back(e.charactersIgnoringModifiers); }
};

struct Windows : WindowFactory {
  explicit Windows(Application& a) : app(a) {}
  std::shared_ptr<Window> loadWindow(const std::string& nib) override {
    return std::make_shared<Window>(app, nib, Rect{0, 0, 300, 200});
  }
  std::shared_ptr<WebView> makeWebView(Rect frame) override { return std::make_shared<WebView>(frame); }
  Application& app;
};

// The mapping must ignore bits outside the modifier masks; for example, Command plus 0x100 with
// "x" still maps to cut.
Event key(uint64_t flags, std::string chars) { return {kEventTypeKeyDown, flags | 0x100 /* device bits */, chars}; }

constexpr uint64_t cmd = kCommandKeyMask, shift = kShiftKeyMask;

struct KeyRow {
  uint64_t flags;
  const char* chars;
  const char* action;  // none: passed on to the key window unmapped
};

// Only Command alone, or Command with Shift for "Z", maps, and only on the exact characters.
// Adding Option, Control, Caps Lock or Function, or using the other letter case, leaves the key
// unmapped.
TEST(EditShortcuts, MapExactlyTheTable) {
  const KeyRow rows[] = {
      {cmd, "x", "cut"},
      {cmd, "c", "copy"},
      {cmd, "v", "paste"},
      {cmd, "z", "undo"},
      {cmd, "a", "selectAll"},
      {cmd | shift, "Z", "redo"},
      {cmd | shift, "z", nullptr},  // the comparison is case-sensitive
      {cmd, "Z", nullptr},
      {cmd | shift, "C", nullptr},
      {cmd | kAlternateKeyMask, "c", nullptr},
      {cmd | kControlKeyMask, "c", nullptr},
      {cmd | kCapsLockKeyMask, "c", nullptr},
      {cmd | kFunctionKeyMask, "c", nullptr},
      {kControlKeyMask, "c", nullptr},
      {0, "c", nullptr},
      {cmd, "q", nullptr},
  };
  RunLoop loop;
  ZQApplication app(loop);
  Window window(app, "w", {});
  auto first = std::make_shared<RecordingResponder>();
  window.setContentView(first);
  window.makeKeyAndOrderFront(nullptr);
  for (const auto& row : rows) {
    first->actions.clear();
    first->keys.clear();
    ::testing::internal::CaptureStderr();
    app.sendEvent(key(row.flags, row.chars));
    std::string log = ::testing::internal::GetCapturedStderr();
    // Every key-down is logged to standard error, whether or not it maps.
    EXPECT_NE(log.find("key down"), std::string::npos) << row.chars;
    if (row.action) {
      EXPECT_EQ(first->actions, std::vector<std::string>{row.action}) << row.chars;
      // A mapped shortcut is consumed as an action and never arrives as a key.
      EXPECT_TRUE(first->keys.empty()) << "a mapped key is consumed: " << row.chars;
    } else {
      EXPECT_TRUE(first->actions.empty()) << std::hex << row.flags << " " << row.chars;
      EXPECT_EQ(first->keys, std::vector<std::string>{row.chars}) << std::hex << row.flags;
    }
  }
}

// No responder takes copy, so Command-C arrives as the key "c".
TEST(EditShortcuts, UnhandledActionGoesToTheKeyWindowAsAKey) {
  RunLoop loop;
  ZQApplication app(loop);
  Window window(app, "w", {});
  auto first = std::make_shared<RecordingResponder>();
  first->takesEdits = false;
  window.setContentView(first);
  window.makeKeyAndOrderFront(nullptr);
  app.sendEvent(key(cmd, "c"));
  EXPECT_EQ(first->keys, std::vector<std::string>{"c"});

  // With no key window nothing takes the action and nothing breaks.
  window.close();
  ::testing::internal::CaptureStderr();
  app.sendEvent(key(cmd, "v"));
  // Event type 1 is not a key-down, so it must add no second log line.
  app.sendEvent({1, 0, ""});  // not a key-down event: no log line
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("key down v"), std::string::npos) << log;
  EXPECT_EQ(log.find("key down", log.find("key down") + 1), std::string::npos) << log;
}

TEST(WhitelistWindowKeys, CommandWClosesAndOtherKeysStop) {
  RunLoop loop;
  ZQApplication app(loop);
  Windows windows(app);
  WhiteListWindowController controller(windows, "WhiteListWindowController");
  controller.setPath("127.0.0.1:9678");
  RecordingResponder after;  // whatever would follow the controller in the chain
  // Keys that the controller passes along would land here.
  controller.setNextResponder(&after);

  // Each of these leaves the window open: only Command with a lowercase "w" and no other modifier
  // closes it.
  const std::pair<uint64_t, const char*> keep[] = {
      {cmd | shift, "W"}, {cmd | shift, "w"}, {cmd | kAlternateKeyMask, "w"}, {cmd | kCapsLockKeyMask, "w"},
      {cmd, "W"},         {cmd, "q"},         {kControlKeyMask, "w"},
  };
  controller.showWindow(nullptr);
  Window* w = controller.window();
  for (auto [flags, chars] : keep) {
    app.sendEvent(key(flags, chars));
    EXPECT_TRUE(w->isVisible()) << std::hex << flags << " " << chars;
  }
  // Typing goes into the page; the rest stops at the controller.
  app.sendEvent(key(0, "w"));
  EXPECT_TRUE(after.keys.empty());

  // Edit shortcuts still reach the page through the application's mapping.
  app.sendEvent(key(cmd, "c"));
  // The application's mapping still sends copy to the page's web view, ahead of the controller's
  // own key handling.
  EXPECT_EQ(controller.webView()->editActions(), std::vector<std::string>{"copy"});

  app.sendEvent(key(cmd, "w"));
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(app.keyWindow(), nullptr);
  // Showing the window loaded the page once, and closing it loaded nothing more.
  EXPECT_EQ(controller.webView()->loads(), 1);
}

}  // namespace
}  // namespace zq::zqbar
