/*
 * Checks that Allocator hands out buffers of its fixed length, reuses a buffer that was put back,
 * keeps no more free buffers than its capacity, and ends the process with status 1 when given a
 * buffer of another length.
 */
#include "tessel/allocator.h"

#include <gtest/gtest.h>

namespace zq::tessel {
namespace {

TEST(Allocator, ReusesBuffersAndKeepsAtMostItsCapacity) {
  Allocator a(32768, 2);
  auto first = a.Get();  // empty list: a new buffer
  EXPECT_EQ(first.size(), 32768u);
  const std::uint8_t* firstData = first.data();
  a.Put(std::move(first));
  auto again = a.Get();
  EXPECT_EQ(again.data(), firstData) << "a buffer given back is the next one taken";

  std::vector<std::vector<std::uint8_t>> out;
  for (int i = 0; i < 3; ++i) out.push_back(a.Get());
  for (auto& b : out) a.Put(std::move(b));
  // Three buffers go back into a list that holds 2: the third is dropped and the count stays at 2.
  EXPECT_EQ(a.freeCount(), 2u) << "a full list drops the buffer";
  a.Put(std::move(again));
  EXPECT_EQ(a.freeCount(), 2u);
}

TEST(AllocatorDeathTest, PutOfAnotherLengthEndsTheProcess) {
  // The threadsafe style re-runs the test binary for each death check, so the child starts without
  // the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Allocator a(32768, 4);
  EXPECT_EXIT(a.Put(std::vector<std::uint8_t>(4096)), ::testing::ExitedWithCode(1), "invalid buffer allocator put\\.");
  // An empty vector also counts as a wrong length.
  EXPECT_EXIT(a.Put({}), ::testing::ExitedWithCode(1), "invalid buffer allocator put\\.");
}

}  // namespace
}  // namespace zq::tessel
