#include "zqbar/gtk/key_event.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace zq::zqbar {
namespace {

// Ctrl takes Command's place, so the edit shortcuts and close-window key map from it.
TEST(DesktopKeyMapping, ModifiersAndCharacters) {
  struct Case {
    unsigned state, keyval;
    uint64_t flags;
    const char* chars;
  } cases[] = {
      {GDK_CONTROL_MASK, GDK_KEY_c, kCommandKeyMask, "c"},
      {GDK_CONTROL_MASK | GDK_SHIFT_MASK, GDK_KEY_Z, kCommandKeyMask | kShiftKeyMask, "Z"},
      {GDK_CONTROL_MASK | GDK_MOD1_MASK, GDK_KEY_c, kCommandKeyMask | kAlternateKeyMask, "c"},
      {GDK_CONTROL_MASK | GDK_LOCK_MASK, GDK_KEY_w, kCommandKeyMask | kCapsLockKeyMask, "w"},
      {GDK_SUPER_MASK, GDK_KEY_c, kControlKeyMask, "c"},
      {0, GDK_KEY_a, 0, "a"},
      {0, GDK_KEY_Shift_L, 0, ""},  // a modifier alone carries no character
  };
  for (const auto& c : cases) {
    Event e = eventFromKey(c.state, c.keyval);
    EXPECT_EQ(e.type, kEventTypeKeyDown);
    EXPECT_EQ(e.modifierFlags, c.flags) << "state 0x" << std::hex << c.state << " keyval " << c.keyval;
    EXPECT_EQ(e.charactersIgnoringModifiers, c.chars) << "keyval " << c.keyval;
  }
}

}  // namespace
}  // namespace zq::zqbar
