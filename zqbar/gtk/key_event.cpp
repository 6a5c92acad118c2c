/*
 * Maps GDK modifier bits onto the controller's flags and puts the key's Unicode character, if it
 * has one, into charactersIgnoringModifiers as UTF-8; keys without one, such as arrows or a bare
 * modifier, leave it empty.
 */
#include "zqbar/gtk/key_event.h"

#include <gdk/gdk.h>

namespace zq::zqbar {

Event eventFromKey(unsigned gdkState, unsigned keyval) {
  Event e;
  e.type = kEventTypeKeyDown;
  if (gdkState & GDK_CONTROL_MASK) e.modifierFlags |= kCommandKeyMask;
  if (gdkState & GDK_SHIFT_MASK) e.modifierFlags |= kShiftKeyMask;
  if (gdkState & GDK_MOD1_MASK) e.modifierFlags |= kAlternateKeyMask;
  if (gdkState & GDK_SUPER_MASK) e.modifierFlags |= kControlKeyMask;
  if (gdkState & GDK_LOCK_MASK) e.modifierFlags |= kCapsLockKeyMask;
  gunichar c = gdk_keyval_to_unicode(keyval);
  if (c) {
    // Zero-filled, since g_unichar_to_utf8 writes no terminator.
    char utf8[8] = {};
    g_unichar_to_utf8(c, utf8);
    e.charactersIgnoringModifiers = utf8;
  }
  return e;
}

}  // namespace zq::zqbar
