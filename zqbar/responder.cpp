/*
 * Default responder behaviour: the base implements no action, and tryToPerform calls perform only
 * after respondsTo agrees, so a subclass overrides both together.
 */
#include "zqbar/responder.h"

namespace zq::zqbar {

bool Responder::respondsTo(std::string_view) const { return false; }

void Responder::perform(std::string_view, Object*) {}

bool Responder::tryToPerform(std::string_view action, Object* sender) {
  if (!respondsTo(action)) return false;
  perform(action, sender);
  return true;
}

void Responder::keyDown(const Event& event) {
  // The event is dropped at a responder that has no successor.
  if (next_) next_->keyDown(event);
}

}  // namespace zq::zqbar
