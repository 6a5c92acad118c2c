#pragma once
// The accept loop that TCPServer and HTTPServ share.
#include <functional>
#include <string>

#include "util/net.h"

namespace zq::detail {

enum class AcceptFailure {
  closed,     // the listener was closed: the loop ends quietly
  exhausted,  // out of descriptors or memory: retried after a pause
  transient,  // the peer went away mid-accept and the like: retried at once
  fatal,      // anything else: logged, the loop ends
};

AcceptFailure classifyAcceptFailure(const error_code& ec);

struct AcceptLoopTexts {
  std::string protoName;
  bool logTemporary;        // "%s: temporary Accept() failure - %s"
  const char* fatalFormat;  // one %s for the error text (and a leading %s for the name when nameInFatal)
  bool nameInFatal;
};

// Logs "listening on", accepts until the listener closes, hands each connection (on a
// strand of its own) to `serve`, and logs "closing". Exhausted-resource failures are
// retried after a pause of 5 ms doubling to 1 s, so a descriptor shortage neither floods
// the log nor burns a core.
awaitable<void> acceptLoop(tcp::acceptor& listener, const AcceptLoopTexts& texts,
                           std::function<void(tcp::socket)> serve);

}  // namespace zq::detail
