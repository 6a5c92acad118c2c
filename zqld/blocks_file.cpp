/*
 * Reads the file in 4096-byte chunks and splits it on commas, setting each piece as a key without
 * expiry. piece survives across reads, so a key split between two chunks is still joined.
 */
#include "zqld/blocks_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zq::zqld {

Error loadBlocksFile(const std::string& path, BlockList& list) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened returns an empty Error, which the caller treats as success.
  if (fd < 0) return {};
  std::string piece;
  char buf[4096];
  Error err;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_code ec(errno, boost::system::system_category());
      err = Error(ec, "read " + path + ": " + ec.message());
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == ',') {
        // Two commas in a row set the empty key; trailing bytes with no comma are never set.
        list.Set(std::move(piece));
        piece.clear();
      } else {
        piece.push_back(buf[i]);
      }
    }
  }
  ::close(fd);
  // Keys set before a read error stay in the list.
  return err;
}

}  // namespace zq::zqld
