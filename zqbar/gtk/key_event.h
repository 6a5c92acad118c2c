#pragma once
// A GDK key press as the controller's key event. Ctrl is the primary modifier on this
// desktop, so it stands where Command stands in the controller; Super stands for Control.
#include "zqbar/responder.h"

namespace zq::zqbar {

Event eventFromKey(unsigned gdkState, unsigned keyval);

}  // namespace zq::zqbar
