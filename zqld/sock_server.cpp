#include "zqld/sock_server.h"

namespace zq::zqld {

awaitable<void> sockServer::Handle(tcp::socket conn) {
  error_code ignored;
  conn.close(ignored);
  co_return;
}

}  // namespace zq::zqld
