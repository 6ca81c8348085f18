/*
 * Checks that a byte buffer is sized as width times height, refuses a product above 2 GiB and
 * comes back zeroed on reuse.
 */
#include "color/drop_map.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qor {
namespace {

TEST(DropMap, ZeroSideHoldsNoBytes) {
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
    DropMap m;
    m.width = w;
    m.height = h;
    EXPECT_NO_THROW(m.allocate());
    EXPECT_TRUE(m.bytes.empty());
  }
}

TEST(DropMap, CapIsInclusiveAtTwoGiB) {
  DropMap m;
  // 65536 x 32769 is 2^31 + 65536 bytes, one row past the cap.
  m.width = 65536;
  m.height = 32769;
  try {
    m.allocate();
    FAIL() << "expected length_error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "DropMap: allocation exceeds 2 GiB cap");
  }
  EXPECT_EQ(m.bytes.capacity(), 0u);  // refused before allocating anything
}

TEST(DropMap, ReallocationClearsEveryByte) {
  DropMap m;
  m.width = 64;
  m.height = 64;
  m.allocate();
  for (auto& b : m.bytes) b = 3;
  // 512 bytes fit in the 4096 already held, so old 3s would survive a plain resize.
  m.width = 32;
  m.height = 16;
  m.allocate();
  ASSERT_EQ(m.bytes.size(), 512u);
  for (auto b : m.bytes) ASSERT_EQ(b, 0);
  m.width = 128;
  m.height = 128;
  m.allocate();
  ASSERT_EQ(m.bytes.size(), 128u * 128u);
  for (auto b : m.bytes) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace qor
