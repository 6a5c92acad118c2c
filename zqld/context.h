#pragma once
// The run-time record that the front ends share, built once before any listener opens.
#include <memory>
#include <string>

#include "util/error.h"
#include "util/net.h"

namespace zq::zqld {

class LocalApp;

class context {
 public:
  explicit context(LocalApp* app) : app(app) {}

  // Refreshes the line table with `token`; nothing happens while the token is empty.
  awaitable<Error> Update(std::string token);

  LocalApp* const app;
};

// Builds the context; every failure ends the process.
std::unique_ptr<context> newContext(LocalApp* app);

}  // namespace zq::zqld
