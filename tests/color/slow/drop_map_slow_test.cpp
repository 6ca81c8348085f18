#include "color/drop_map.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qor {
namespace {

// Allocates the full 2 GiB: kept out of the default run.
TEST(DropMapSlow, ExactlyTwoGiBAllocatesAndOneMoreRowFails) {
  DropMap m;
  m.width = 65536;
  m.height = 32768;
  ASSERT_NO_THROW(m.allocate());
  EXPECT_EQ(m.bytes.size(), DropMap::kMaxBytes);
  EXPECT_EQ(m.bytes.front(), 0);
  EXPECT_EQ(m.bytes.back(), 0);
  m.height = 32769;
  EXPECT_THROW(m.allocate(), std::length_error);
}

}  // namespace
}  // namespace qor
