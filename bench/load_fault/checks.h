#pragma once
// The checks, in the order main runs them. Each prints its own PASS/FAIL lines.
#include "bench/load_fault/setup.h"

namespace zq::loadfault {

// 1-3: direct relays, sign-in and relays through the line, descriptors back to the start.
void CheckRelaysAndDescriptors(const Bench& b);
// 7: clients trickling their SOCKS5 request hold only their own task.
void CheckTrickle(const Bench& b);
// 5: a silent account service times out while relays go on.
void CheckSilentAccount(const Bench& b);
// 6: broken account replies give error answers and the daemon serves on.
void CheckBadAccountReplies(const Bench& b);
// 8: the daemon at its descriptor limit accepts again once descriptors free up.
void CheckDescriptorLimit(const Bench& b);
// 4: the line killed mid-stream ends only its own relays.
void CheckLineKilled(const Bench& b);
// 9: SIGTERM under load ends the daemon promptly (the script checks the exit status).
void CheckSigterm(const Bench& b);

}  // namespace zq::loadfault
