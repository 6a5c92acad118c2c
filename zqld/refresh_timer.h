#pragma once
#include "util/net.h"

namespace zq::zqld {

class LocalApp;

// Refreshes the line table every UpdateInterval (never when it is zero or negative)
// until exitChan closes; logs "timer exit ..." at the end. Runs on exitChan's strand.
awaitable<void> refreshTimer(LocalApp& app);

}  // namespace zq::zqld
