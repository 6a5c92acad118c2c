#pragma once
// The app has no main menu, so the edit shortcuts that a main menu would carry are mapped
// here onto actions sent along the responder chain of the front window.
#include <functional>
#include <string>

#include "zqbar/application.h"

namespace zq::zqbar {

struct EditShortcut {
  uint64_t modifierFlags;  // after the device-independent mask
  const char* characters;
  const char* action;
};

inline constexpr EditShortcut kEditShortcuts[] = {
    {kCommandKeyMask, "x", "cut"},
    {kCommandKeyMask, "c", "copy"},
    {kCommandKeyMask, "v", "paste"},
    {kCommandKeyMask, "z", "undo"},
    {kCommandKeyMask, "a", "selectAll"},
    {kCommandKeyMask | kShiftKeyMask, "Z", "redo"},
};

class ZQApplication : public Application {
 public:
  using Application::Application;

  void sendEvent(const Event& event) override;
};

}  // namespace zq::zqbar
