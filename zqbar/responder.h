#pragma once
// Events and the responder chain: a key event or an action without a target travels from
// the first responder along nextResponder until some responder takes it.
#include <cstdint>
#include <string>
#include <string_view>

namespace zq::zqbar {

// Anything that can be the sender of an action.
class Object {
 public:
  virtual ~Object() = default;
};

inline constexpr unsigned kEventTypeKeyDown = 10;

// Modifier flags; only the upper 16 bits are device independent.
inline constexpr uint64_t kDeviceIndependentModifierFlagsMask = 0xffff0000;
inline constexpr uint64_t kCapsLockKeyMask = 1 << 16;
inline constexpr uint64_t kShiftKeyMask = 1 << 17;
inline constexpr uint64_t kControlKeyMask = 1 << 18;
inline constexpr uint64_t kAlternateKeyMask = 1 << 19;  // Option
inline constexpr uint64_t kCommandKeyMask = 1 << 20;    // the platform's primary modifier
inline constexpr uint64_t kFunctionKeyMask = 1 << 23;

struct Event {
  unsigned type = 0;
  uint64_t modifierFlags = 0;
  std::string charactersIgnoringModifiers;
};

class Responder : public Object {
 public:
  Responder* nextResponder() const { return next_; }
  void setNextResponder(Responder* next) { next_ = next; }

  // Whether this responder itself implements `action` (not its successors).
  virtual bool respondsTo(std::string_view action) const;
  virtual void perform(std::string_view action, Object* sender);
  // Performs `action` here when implemented; false when not.
  bool tryToPerform(std::string_view action, Object* sender);

  // By default a key event goes on to the next responder.
  virtual void keyDown(const Event& event);

 private:
  Responder* next_ = nullptr;
};

}  // namespace zq::zqbar
