/*
 * Holds the plain socket close that the relay uses, and the compiled instances of PipeThenClose
 * for the three stream pairings that the header declares extern.
 */
#include "streamcipher/pipe.h"

#include "streamcipher/conn.h"

namespace zq::streamcipher {

void closeFully(tcp::socket& s) {
  error_code ignored;
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

template awaitable<void> PipeThenClose(tcp::socket&, Conn&, PipeReport);
template awaitable<void> PipeThenClose(Conn&, tcp::socket&, PipeReport);
template awaitable<void> PipeThenClose(Conn&, Conn&, PipeReport);

}  // namespace zq::streamcipher
