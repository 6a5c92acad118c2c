// The socket-to-socket relay on real loopback sockets, through splice and through the
// buffered copy that takes over when the kernel refuses splice.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "streamcipher/detail/pipe_pool.h"
#include "streamcipher/pipe.h"
#include "streamcipher/tests/support.h"

namespace zq::streamcipher {
namespace {

using detail::pipePool;
using testing::loopbackPair;
using testing::runTask;

enum class refusal { none, always, withBytesInPipe };

refusal refuseMode = refusal::none;

bool isPipe(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The kernel's answer for a socket that cannot splice; withBytesInPipe refuses only the
// first move out of the pipe, after bytes went in.
ssize_t refusingSplice(int in, loff_t* offIn, int out, loff_t* offOut, std::size_t len, unsigned flags) {
  bool refuse = refuseMode == refusal::always || (refuseMode == refusal::withBytesInPipe && isPipe(in));
  if (refuse) {
    if (refuseMode == refusal::withBytesInPipe) refuseMode = refusal::none;
    errno = EINVAL;
    return -1;
  }
  return ::splice(in, offIn, out, offOut, len, flags);
}

std::string payload(std::size_t size) {
  std::mt19937 gen(7);
  std::string s(size, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

// peerIn → [srcSide | relay | dstSide] → peerOut
struct SpliceRelay : ::testing::TestWithParam<refusal> {
  net::io_context context;
  std::pair<tcp::socket, tcp::socket> in = loopbackPair(context);
  std::pair<tcp::socket, tcp::socket> out = loopbackPair(context);
  tcp::socket& peerIn = in.first;
  tcp::socket& srcSide = in.second;
  tcp::socket& dstSide = out.first;
  tcp::socket& peerOut = out.second;
  std::optional<std::pair<error_code, std::size_t>> report;
  // Another relay of the thread, so its pool keeps the pipes this one gives back.
  detail::pipePoolMember neighbour;

  SpliceRelay() {
    refuseMode = GetParam();
    detail::spliceCall = refusingSplice;
  }
  ~SpliceRelay() override {
    detail::spliceCall = ::splice;
    refuseMode = refusal::none;
  }

  void startRelay() {
    net::co_spawn(context, PipeThenClose(srcSide, dstSide, [this](auto err, auto n) { report.emplace(err, n); }),
                  net::detached);
  }

  awaitable<std::string> readToEnd(tcp::socket& s) {
    std::string got;
    auto [err, n] = co_await net::async_read(s, net::dynamic_buffer(got), asTuple);
    EXPECT_TRUE(err == net::error::eof || err == net::error::connection_reset) << err.message();
    co_return got;
  }
};

// A pipe that comes back to the pool holds nothing, or the next connection would get
// another connection's bytes.
void expectPooledPipesEmpty() {
  pipePool& pool = pipePool::local();
  std::vector<detail::kernelPipe> taken;
  for (std::size_t i = pool.freeCount(); i > 0; --i) taken.push_back(*pool.take());
  for (const auto& p : taken) {
    int queued = -1;
    ::ioctl(p.r, FIONREAD, &queued);
    EXPECT_EQ(queued, 0) << "a pooled pipe holds bytes";
    pool.give(p);
  }
}

TEST_P(SpliceRelay, CopiesEveryByteInOrderAndCountsThem) {
  const std::string sent = payload(6 * 1024 * 1024 + 123);
  std::string got;
  startRelay();
  net::co_spawn(
      context,
      [&]() -> awaitable<void> {
        co_await net::async_write(peerIn, net::buffer(sent), use_awaitable);
        peerIn.shutdown(tcp::socket::shutdown_send);
      },
      net::detached);
  runTask(context, [&]() -> awaitable<void> { got = co_await readToEnd(peerOut); }());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->first, error_code()) << report->first.message();
  EXPECT_EQ(report->second, sent.size());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or reordered";
  EXPECT_FALSE(dstSide.is_open());
  EXPECT_TRUE(srcSide.is_open());
  expectPooledPipesEmpty();
}

// Bytes that arrived before the reset still go out, and the reset is the report. (Sent
// bytes that the receiver had no room for yet die with the reset, so few are sent.)
TEST_P(SpliceRelay, BytesBeforeAResetGoOutAndTheResetIsReported) {
  const std::string sent = payload(60000);
  net::co_spawn(
      context,
      [&]() -> awaitable<void> {
        co_await net::async_write(peerIn, net::buffer(sent), use_awaitable);
        peerIn.set_option(net::socket_base::linger(true, 0));
        peerIn.close();
      },
      net::detached);
  context.run();
  context.restart();
  std::string got;
  startRelay();
  runTask(context, [&]() -> awaitable<void> { got = co_await readToEnd(peerOut); }());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->first, net::error::connection_reset) << report->first.message();
  EXPECT_EQ(report->second, sent.size());
  EXPECT_TRUE(got == sent) << "got " << got.size() << " of " << sent.size() << " bytes";
}

// The destination resets mid-stream: its error is reported, the bytes stranded in the
// pipe are neither counted nor left for the next connection.
TEST_P(SpliceRelay, ADestinationThatFailsEndsTheRelayWithItsError) {
  const std::string sent = payload(32 * 1024 * 1024);
  startRelay();
  net::co_spawn(
      context,
      [&]() -> awaitable<void> { co_await net::async_write(peerIn, net::buffer(sent), asTuple); },
      net::detached);
  runTask(context, [&]() -> awaitable<void> {
    std::string first(100000, '\0');
    co_await net::async_read(peerOut, net::buffer(first), use_awaitable);
    EXPECT_TRUE(first == sent.substr(0, first.size()));
    peerOut.set_option(net::socket_base::linger(true, 0));
    peerOut.close();
    while (!report) {
      net::steady_timer t(context, std::chrono::milliseconds(5));
      co_await t.async_wait(use_awaitable);
    }
  }());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->first == net::error::connection_reset || report->first == net::error::broken_pipe)
      << report->first.message();
  EXPECT_GE(report->second, 100000u);
  EXPECT_LT(report->second, sent.size());
  EXPECT_FALSE(dstSide.is_open());
  expectPooledPipesEmpty();
}

// The destination was reset and the opposite relay, reading it, has already taken the
// reset: the next write meets a broken pipe, which splice signals (it has no
// MSG_NOSIGNAL). The process lives on and the relay reports the broken pipe.
TEST_P(SpliceRelay, AWriteIntoABrokenPipeIsReportedNotSignalled) {
  peerOut.set_option(net::socket_base::linger(true, 0));
  peerOut.close();
  runTask(context, [&]() -> awaitable<void> {
    std::array<char, 16> b;
    auto [err, n] = co_await dstSide.async_read_some(net::buffer(b), asTuple);
    EXPECT_EQ(err, net::error::connection_reset) << err.message();
  }());
  const std::string sent = payload(100000);
  startRelay();
  runTask(context, [&]() -> awaitable<void> {
    co_await net::async_write(peerIn, net::buffer(sent), use_awaitable);
    while (!report) {
      net::steady_timer t(context, std::chrono::milliseconds(5));
      co_await t.async_wait(use_awaitable);
    }
  }());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->first, net::error::broken_pipe) << report->first.message();
  EXPECT_EQ(report->second, 0u);
  expectPooledPipesEmpty();
}

INSTANTIATE_TEST_SUITE_P(Paths, SpliceRelay,
                         ::testing::Values(refusal::none, refusal::always, refusal::withBytesInPipe),
                         [](const auto& info) {
                           switch (info.param) {
                             case refusal::none: return "Splice";
                             case refusal::always: return "Refused";
                             default: return "RefusedWithBytesInPipe";
                           }
                         });

// An idle relay has given its pipe back, the next relay on the thread takes the same one,
// and once the thread's last relay has ended it keeps no pipe open.
TEST(SplicePipePool, IdleRelaysHoldNoPipeTheNextReusesItTheLastClosesIt) {
  net::io_context context;
  pipePool& pool = pipePool::local();
  ASSERT_EQ(pool.freeCount(), 0u);
  std::optional<int> firstPipe;
  auto relayOnce = [&](int round) {
    auto [peerIn, srcSide] = loopbackPair(context);
    auto [dstSide, peerOut] = loopbackPair(context);
    bool ended = false;
    net::co_spawn(context, PipeThenClose(srcSide, dstSide, [&](auto, auto) { ended = true; }), net::detached);
    runTask(context, [&]() -> awaitable<void> {
      co_await net::async_write(peerIn, net::buffer(std::string(5000, 'x')), use_awaitable);
      std::string got(5000, '\0');
      co_await net::async_read(peerOut, net::buffer(got), use_awaitable);
    }());
    EXPECT_FALSE(ended);
    EXPECT_EQ(pool.freeCount(), 1u) << "round " << round << ": an idle relay holds its pipe";
    auto p = pool.take();
    if (!firstPipe) firstPipe = p->r;
    EXPECT_EQ(p->r, *firstPipe) << "round " << round << ": a new pipe was made";
    pool.give(*p);
    peerIn.shutdown(tcp::socket::shutdown_send);
    context.restart();
    context.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(ended);
    context.restart();
  };
  {
    detail::pipePoolMember neighbour;
    relayOnce(0);
    relayOnce(1);
    EXPECT_EQ(pool.freeCount(), 1u);
  }
  EXPECT_EQ(pool.freeCount(), 0u) << "the thread's last relay left pipes open";
  EXPECT_EQ(::fcntl(*firstPipe, F_GETFD), -1) << "the pipe is still open";
}

}  // namespace
}  // namespace zq::streamcipher
