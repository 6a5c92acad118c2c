#pragma once
// A property a fuzz target asserts. A broken one aborts, and libFuzzer keeps the input
// that broke it.
#include <cstdlib>

namespace zq::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace zq::fuzz
