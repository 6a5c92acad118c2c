#pragma once
// Starts a detached coroutine; an exception that escapes it is unexpected and logged once here.
#include <exception>
#include <string>

#include "util/log.h"
#include "util/net.h"

namespace zq {

template <class Executor>
void Spawn(Executor ex, awaitable<void> task, const char* what = "task") {
  net::co_spawn(ex, std::move(task), [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      Logf("%s ended by an unexpected exception - %s", what, ex.what());
    }
  });
}

}  // namespace zq
