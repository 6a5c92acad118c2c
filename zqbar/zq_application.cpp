/*
 * Logs each key-down event and turns Command and Command-Shift shortcuts listed in kEditShortcuts
 * into actions sent along the responder chain. Any event that is not consumed goes to the base
 * Application::sendEvent.
 */
#include "zqbar/zq_application.h"

#include <cstdio>

#include "util/log.h"

namespace zq::zqbar {

void ZQApplication::sendEvent(const Event& event) {
  if (event.type != kEventTypeKeyDown) {
    Application::sendEvent(event);
    return;
  }
  Logf("key down %s flags=0x%s", event.charactersIgnoringModifiers, [&] {
    char hex[17];
    // Writes the raw modifier flags as hex, before masking, for the log line.
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(event.modifierFlags));
    return std::string(hex);
  }());
  uint64_t flags = event.modifierFlags & kDeviceIndependentModifierFlagsMask;
  if (flags == kCommandKeyMask || flags == (kCommandKeyMask | kShiftKeyMask)) {
    for (const auto& row : kEditShortcuts) {
      if (row.modifierFlags != flags || event.charactersIgnoringModifiers != row.characters) continue;
      // Only the first matching row is tried. When no responder takes the action, the key falls
      // through to normal delivery.
      if (sendAction(row.action, nullptr, this)) return;
      break;
    }
  }
  Application::sendEvent(event);
}

}  // namespace zq::zqbar
