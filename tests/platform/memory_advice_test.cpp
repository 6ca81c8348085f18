#include "platform/memory_advice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace qor {
namespace {

TEST(MemoryAdvice, OnlyWholePagesAreAdvisedAndTheBytesStayAsTheyAre) {
  EXPECT_FALSE(advise_huge_pages(nullptr, 1 << 20));
  std::vector<std::uint8_t> small(64);
  EXPECT_FALSE(advise_huge_pages(small.data() + 1, 32));  // no whole page inside

  std::vector<std::uint8_t> plane(8u << 20);
  std::iota(plane.begin(), plane.end(), std::uint8_t{0});
  advise_huge_pages(plane.data(), plane.size());  // a hint: taken or not, nothing moves
  for (std::size_t i = 0; i < plane.size(); i += 4093) ASSERT_EQ(plane[i], static_cast<std::uint8_t>(i)) << i;
}

// The page renderer draws on these bytes as transparent black: a buffer that
// held something before comes back all zeros, at the size asked.
TEST(MemoryAdvice, FreshHugeBytesAreZerosAtTheSizeAsked) {
  std::vector<std::uint8_t> buffer(100, 7);
  assign_fresh_huge_bytes(buffer, 5u << 20);
  ASSERT_EQ(buffer.size(), 5u << 20);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
  assign_fresh_huge_bytes(buffer, 0);
  EXPECT_TRUE(buffer.empty());
}

// A whole decode writes its buffer from the top while the pages ahead are
// faulted in beside it: what it wrote before, during and after the prefault
// passed stays as written, and stopping early leaves the buffer usable.
TEST(MemoryAdvice, PrefaultingPagesLeavesTheBytesAsWritten) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;  // the least that is prefaulted
  constexpr std::size_t kStep = std::size_t{1} << 20;
  auto byte_at = [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + (i >> 20)); };
  std::vector<std::uint8_t> buffer;
  reserve_fresh_huge_bytes(buffer, kBytes);
  ASSERT_TRUE(buffer.empty());
  ASSERT_GE(buffer.capacity(), kBytes);
  {
    const PagePrefault prefault(buffer.data(), kBytes);
    for (std::size_t at = 0; at < kBytes; at += kStep) {
      buffer.resize(at + kStep);  // cleared, then marked: one byte or more on every page
      for (std::size_t i = at + at % 4093; i < at + kStep; i += 4093) buffer[i] = byte_at(i);
    }
  }
  ASSERT_EQ(buffer.size(), kBytes);
  for (std::size_t at = 0; at < kBytes; at += kStep) {
    for (std::size_t i = at + at % 4093; i < at + kStep; i += 4093) ASSERT_EQ(buffer[i], byte_at(i)) << i;
    ASSERT_EQ(buffer[at + kStep - 1 - at % 3], 0) << at;
  }

  std::vector<std::uint8_t> other;
  reserve_fresh_huge_bytes(other, kBytes);
  { const PagePrefault stopped_at_once(other.data(), kBytes); }
  other.resize(kBytes / 2, 9);
  EXPECT_EQ(other.back(), 9);
}

}  // namespace
}  // namespace qor
