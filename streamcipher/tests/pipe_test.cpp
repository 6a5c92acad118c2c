/*
 * Tests PipeThenClose, which copies from a source stream to a destination until the source ends or
 * either side fails, then closes the destination and reports one error and byte count. It also
 * tests the bufferPool the relay draws its buffer from. A scripted fakeStream drives the relay
 * through waitReadable, readNow, writeAll and closeFully, so each case fixes which reads return
 * what and which write fails. Cases check the report, the bytes written, that only the destination
 * is closed, and how many buffers the pool holds before, during and after the relay.
 */
#include "streamcipher/pipe.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "streamcipher/conn.h"
#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using testing::runTask;

// A scripted stream: each read hands back the next bytes and error (end-of-stream when
// the script is used up); writes fail from the failAt-th one on.
struct fakeStream {
  // Consumed front to back by readNow; once the deque is empty, every read returns end-of-stream
  // with zero bytes.
  std::deque<std::pair<std::string, error_code>> reads;
  std::string written;
  int writes = 0;
  // One-based number of the write that fails; -1 never matches because writes only counts up from
  // 1.
  int failAt = -1;
  error_code writeError;
  bool closed = false;
  // Runs on every wait for readability, so a test can look at shared state while the relay is
  // idle.
  std::function<void()> onWait;
};

awaitable<error_code> waitReadable(fakeStream& s) {
  if (s.onWait) s.onWait();
  co_return error_code();
}

std::tuple<error_code, std::size_t> readNow(fakeStream& s, std::span<std::uint8_t> b) {
  if (s.reads.empty()) return std::tuple(error_code(net::error::eof), std::size_t(0));
  auto [text, err] = s.reads.front();
  s.reads.pop_front();
  // Each scripted entry must fit the caller's buffer, which is why the largest entry, chunk, is
  // exactly bufferPool::bufferSize.
  EXPECT_LE(text.size(), b.size());
  std::copy(text.begin(), text.end(), b.begin());
  return std::tuple(err, text.size());
}

awaitable<std::tuple<error_code, std::size_t>> writeAll(fakeStream& s, std::span<std::uint8_t> b) {
  // The count rises before the check, so failAt 4 lets three writes land and the fourth returns
  // writeError with nothing appended.
  if (++s.writes == s.failAt) co_return std::tuple(s.writeError, std::size_t(0));
  s.written.append(b.begin(), b.end());
  co_return std::tuple(error_code(), b.size());
}

void closeFully(fakeStream& s) { s.closed = true; }

struct reportCase {
  std::string name;
  std::deque<std::pair<std::string, error_code>> reads;
  int failAt;
  error_code writeError;
  error_code wantError;
  std::string wantWritten;
};

const error_code reset = net::error::connection_reset;
const error_code eof = net::error::eof;
// Exactly one buffer long, so a read of it fills the relay's whole buffer.
const std::string chunk(bufferPool::bufferSize, 'a');

TEST(PipeReport, Table) {
  // In "write fails after three chunks", writes one to three carry chunk, "bb" and "ccc", the
  // fourth ("dddd") fails with reset, so the report is reset with chunk.size() + 5 bytes and
  // "eeeee" is never read. With failAt 1 and eof, the first write's end-of-stream ends cleanly
  // with a count of 0.
  const reportCase cases[] = {
      {"ends at once", {}, -1, {}, {}, ""},
      {"ten bytes", {{"0123456789", {}}}, -1, {}, {}, "0123456789"},
      {"write fails after three chunks",
       {{chunk, {}}, {"bb", {}}, {"ccc", {}}, {"dddd", {}}, {"eeeee", {}}},
       4,
       reset,
       reset,
       chunk + "bbccc"},
      {"read error", {{"ab", {}}, {"", reset}}, -1, {}, reset, "ab"},
      {"empty read without error goes on", {{"abc", {}}, {"", {}}, {"de", {}}}, -1, {}, {}, "abcde"},
      {"bytes with an error go out, the next read decides", {{"xyz", reset}}, -1, {}, {}, "xyz"},
      {"end-of-stream from a write is a clean end", {{"xyz", {}}}, 1, eof, {}, ""},
      {"an end that is not the end-of-stream value is an error",
       {{"", make_error_code(errc::unexpectedEof)}},
       -1,
       {},
       make_error_code(errc::unexpectedEof),
       ""},
  };
  for (const auto& c : cases) {
    net::io_context context;
    fakeStream src, dst;
    src.reads = c.reads;
    dst.failAt = c.failAt;
    dst.writeError = c.writeError;
    int reports = 0;
    // Measured per case, because the pool is shared by every case and test in the process.
    std::size_t freeBefore = pipeBuf().freeCount();
    error_code gotError;
    std::size_t gotCount = 0;
    runTask(context, PipeThenClose(src, dst, [&](const error_code& err, std::size_t count) {
              reports++;
              gotError = err;
              gotCount = count;
              EXPECT_FALSE(dst.closed) << c.name << ": reported after closing";
              // During the report the pool must hold one buffer fewer than before the relay, or
              // zero if it began empty: 3 free before means 2 here.
              EXPECT_EQ(pipeBuf().freeCount(), freeBefore > 0 ? freeBefore - 1 : 0)
                  << c.name << ": buffer given back first";
            }));
    EXPECT_EQ(reports, 1) << c.name;
    EXPECT_EQ(gotError, c.wantError) << c.name << ": got " << gotError.message();
    EXPECT_EQ(gotCount, c.wantWritten.size()) << c.name;
    EXPECT_EQ(dst.written, c.wantWritten) << c.name;
    // The relay closes only its destination; the source stays open for its owner.
    EXPECT_TRUE(dst.closed) << c.name;
    EXPECT_FALSE(src.closed) << c.name;
    // Afterwards the pool holds what it held before, or one buffer when it began empty and kept
    // the one made for the relay.
    EXPECT_EQ(pipeBuf().freeCount(), std::max<std::size_t>(freeBefore, 1)) << c.name;
  }
}

TEST(PipeReport, WithoutReportStillCopiesAndCloses) {
  net::io_context context;
  fakeStream src, dst;
  src.reads = {{"abc", {}}, {"def", {}}};
  // The overload without a report callback still copies everything and closes the destination.
  runTask(context, PipeThenClose(src, dst));
  EXPECT_EQ(dst.written, "abcdef");
  EXPECT_TRUE(dst.closed);
}

// A pair of relays on real sockets: the destination ends, the relay from it closes the
// client, and the relay reading the client is cut with the closed-connection error.
TEST(PipeReport, OppositeRelayClosingTheSource) {
  net::io_context context;
  // client talks to clientSide and dest to destSide; the detached relay copies clientSide to
  // destSide, the awaited one destSide to clientSide.
  auto [client, clientSide] = testing::loopbackPair(context);
  auto [destSide, dest] = testing::loopbackPair(context);
  std::optional<std::pair<error_code, std::size_t>> up, down;
  net::co_spawn(context, PipeThenClose(clientSide, destSide, [&](auto err, auto n) { up.emplace(err, n); }),
                net::detached);
  runTask(context, [&]() -> awaitable<void> {
    co_await net::async_write(dest, net::buffer(std::string("hi")), use_awaitable);
    dest.shutdown(tcp::socket::shutdown_send);
    // Copies "hi", meets end-of-stream and closes clientSide; that close cuts the detached relay's
    // pending read, so it reports operation_aborted with 0 bytes.
    co_await PipeThenClose(destSide, clientSide, [&](auto err, auto n) { down.emplace(err, n); });
    std::string got(8, '\0');
    auto [err, n] = co_await net::async_read(client, net::buffer(got), asTuple);
    EXPECT_EQ(err, net::error::eof);
    EXPECT_EQ(got.substr(0, n), "hi");
  }());
  // runTask returns once the awaited relay ends, but the detached relay's report still needs the
  // context to run, so it is restarted and run for at most five seconds.
  context.restart();
  context.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->first, error_code()) << down->first.message();
  EXPECT_EQ(down->second, 2u);
  EXPECT_EQ(up->first, net::error::operation_aborted) << up->first.message();
  EXPECT_EQ(up->second, 0u);
}

// While the source has nothing ready the relay waits without a buffer, and every wait
// after the first finds the pool as full as before the relay started.
TEST(PipeReport, AWaitingRelayHoldsNoBuffer) {
  net::io_context context;
  // A take followed by a give leaves at least one buffer in the pool, so freeBefore is nonzero and
  // a buffer held during a wait would show as a drop.
  pipeBuf().give(pipeBuf().take());
  const std::size_t freeBefore = pipeBuf().freeCount();
  fakeStream src, dst;
  const error_code wouldBlock = net::error::would_block;
  // The script holds four would_block reads, and the test expects four waits, each seeing the pool
  // at freeBefore.
  src.reads = {{"ab", {}}, {"", wouldBlock}, {"cd", {}}, {"", wouldBlock}, {"", wouldBlock}, {"e", {}}};
  std::vector<std::size_t> freeAtWaits;
  src.onWait = [&] { freeAtWaits.push_back(pipeBuf().freeCount()); };
  runTask(context, PipeThenClose(src, dst));
  EXPECT_EQ(dst.written, "abcde");
  EXPECT_EQ(freeAtWaits, std::vector<std::size_t>(4, freeBefore));
}

TEST(BufferPool, ReusesAndKeepsAtMostItsLimit) {
  bufferPool pool(2);
  // The limit is 2 and the pool starts empty, so all three takes make new buffers.
  auto a = pool.take(), b = pool.take(), c = pool.take();
  auto* first = a.get();
  pool.give(std::move(a));
  // The buffer given last is the next one taken.
  EXPECT_EQ(pool.take().get(), first);
  pool.give(std::move(b));
  pool.give(std::move(c));
  pool.give(pool.take());
  // Giving to a full pool drops the buffer, so the count stays at 2.
  pool.give(std::make_unique<std::array<std::uint8_t, bufferPool::bufferSize>>());
  EXPECT_EQ(pool.freeCount(), 2u);
}

}  // namespace
}  // namespace zq::streamcipher
