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

}  // namespace
}  // namespace qor
