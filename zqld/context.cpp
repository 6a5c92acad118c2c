#include "zqld/context.h"

#include "zqld/local_app.h"

namespace zq::zqld {

std::unique_ptr<context> newContext(LocalApp* app) { return std::make_unique<context>(app); }

awaitable<Error> context::Update(std::string token) {
  if (token.empty()) co_return Error();
  // The account-service client arrives with the line table.
  co_return Error();
}

}  // namespace zq::zqld
