// "blocks.txt" as any bytes, read from a file the way start-up reads it (past its
// 4096-byte reads too): the list holds every comma-terminated piece, exactly, and
// nothing else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "zqld/blocks_file.h"

namespace {

using zq::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One memory file for the whole run; each input replaces its bytes.
  static const int fd = ::memfd_create("blocks.txt", MFD_CLOEXEC);
  check(fd >= 0);
  check(::ftruncate(fd, 0) == 0);
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
    check(n > 0);
    done += std::size_t(n);
  }

  zq::zqld::BlockList list;
  zq::Error err = zq::zqld::loadBlocksFile("/proc/self/fd/" + std::to_string(fd), list);
  check(!err);

  std::set<std::string> pieces;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
    pieces.emplace(rest.substr(0, comma));
  }
  auto listed = list.List();
  check(std::set<std::string>(listed.begin(), listed.end()) == pieces && listed.size() == pieces.size());
  for (const auto& p : pieces) check(list.Lookup(p));
  if (!rest.empty() && !pieces.count(std::string(rest))) check(!list.Lookup(rest));
  return 0;
}
