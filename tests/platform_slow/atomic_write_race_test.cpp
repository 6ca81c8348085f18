#include "support/atomic_write_race.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

// Two writers, 500 writes of distinct 1 MiB contents each, one reader.
TEST(AtomicWriteSlow, FullSizeRaceNeverExposesAPartialFile) {
  const auto dir = test::make_temp_dir("race");
  const test::AtomicWriteRace race = test::run_atomic_write_race(dir / "race.bin", 500, 1 << 20);
  EXPECT_EQ(race.failures, 0);
  EXPECT_EQ(race.torn, 0) << "of " << race.reads << " reads";
  EXPECT_GT(race.reads, 0);
}

}  // namespace
}  // namespace qor
