// The same sheet must compose to the same bytes whatever the parallelism
// switches and however the rows are cut into strips.
#include "compose_fixtures.h"

#include "rip/compose/compose_env.h"
#include "support/log_capture.h"
#include "support/icc_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

struct SheetFiles {
  std::string dir;
  std::string profile;
  NestingSheet sheet;
};

// Rows 0..199: overlapping items (sequential, a low-memory TIFF split into
// row chunks); rows 200..399: items apart (parallel item workers).
const SheetFiles& mixed_sheet() {
  static const SheetFiles files = [] {
    SheetFiles f;
    f.dir = test::make_temp_dir("mixed").string();
    f.profile = f.dir + "/out.icc";
    test::write_output_profile(f.profile, 4);
    const std::string a = test::pattern_png(f.dir + "/a.png", 120, 90, 1);
    const std::string b = test::pattern_png(f.dir + "/b.png", 200, 200, 2);
    const std::string c = test::pattern_png(f.dir + "/c.png", 64, 48, 3);
    const std::string d = test::pattern_png(f.dir + "/d.png", 90, 140, 4);
    test::TiffFixture t;
    t.width = 2048;
    t.height = 2048;
    t.samples_per_pixel = 3;
    t.rows_per_strip = 128;
    const std::string big = f.dir + "/big.tif";
    test::write_tiff_fixture(big, t);  // libtiff's default pattern

    std::vector<NestingPlacement> p;
    p.push_back(test::place(a, 0.1f, 0.1f, 1.6f, 1.5f));
    p.push_back(test::place(big, 1.0f, 0.3f, 1.5f, 1.6f));
    p.push_back(test::place(b, 2.2f, 0.2f, 1.2f, 1.0f));
    // Two copies of one large file in different item workers share its
    // cached row source.
    p.push_back(test::place(big, 4.0f, 2.05f, 1.4f, 0.9f));
    NestingPlacement tilted = test::place(c, 0.2f, 2.1f, 1.4f, 1.2f);
    tilted.rotation_deg = 30.0;
    p.push_back(tilted);
    NestingPlacement quarter = test::place(d, 1.8f, 2.1f, 1.4f, 0.9f);
    quarter.rotated = true;
    p.push_back(quarter);
    NestingPlacement cropped = test::place(b, 3.3f, 2.0f, 0.6f, 1.9f);
    cropped.crop = {20, 30, 100, 150};
    p.push_back(cropped);
    p.push_back(test::place(a, 3.3f, 3.95f, 0.5f, 0.3f));  // runs off the bottom
    p.push_back(test::place(big, 4.0f, 3.0f, 1.4f, 0.9f));
    f.sheet = test::sheet_of(p);
    return f;
  }();
  return files;
}

std::vector<std::vector<std::uint8_t>> compose_sheet(bool icc_on, std::uint32_t strip_rows) {
  const SheetFiles& f = mixed_sheet();
  StripCompositorConfig c = test::small_config(5.5f, 100);
  c.white_ink_limit_enabled = true;
  StripCompositor comp(c);
  comp.set_sheet(f.sheet);
  if (icc_on) {
    IccSettings icc;
    icc.enabled = true;
    icc.output_profile = f.profile;
    comp.set_icc_settings(icc);
  }
  return test::compose_rows(comp, 400, strip_rows);
}

class ComposeDeterminism : public ::testing::TestWithParam<bool> {};

TEST_P(ComposeDeterminism, SwitchesAndStripHeightsDoNotChangeBytes) {
  const bool icc_on = GetParam();
  std::vector<std::vector<std::uint8_t>> reference;
  {
    test::ScopedEnv mode(kEnvParallelComposeItems, "disable");
    test::ScopedEnv threads(kEnvComposeThreads, "1");
    reference = compose_sheet(icc_on, 200);
  }
  ASSERT_EQ(reference.size(), 6u);
  std::size_t inked = 0;
  for (std::uint8_t v : reference[1]) inked += v != 0;
  EXPECT_GT(inked, 40000u);  // the sheet really carries ink

  for (const char* mode : {"disable", "force"}) {
    for (const char* threads : {"1", "3", "16"}) {
      test::ScopedEnv m(kEnvParallelComposeItems, mode);
      test::ScopedEnv t(kEnvComposeThreads, threads);
      // Row workers too: prepared item rasters are made by row blocks, each
      // worker with its own colour transforms.
      test::ScopedEnv rows("QOR_RIP_PARALLEL_ROWS", "force");
      test::ScopedEnv row_threads("QOR_RIP_ROW_THREADS", threads);
      EXPECT_TRUE(compose_sheet(icc_on, 200) == reference) << mode << " x " << threads;
    }
  }
  test::ScopedEnv m(kEnvParallelComposeItems, "force");
  test::ScopedEnv t(kEnvComposeThreads, "3");
  EXPECT_TRUE(compose_sheet(icc_on, 100) == reference) << "strips of 100 rows";
  EXPECT_TRUE(compose_sheet(icc_on, 400) == reference) << "one strip";
}

INSTANTIATE_TEST_SUITE_P(Icc, ComposeDeterminism, ::testing::Values(false, true));

// Each case runs in a process of its own under ctest, so this is the first
// report of the variable in the process.
TEST(ComposeEnvOverride, ForcedLowMemorySwitchWarnsOnceAndChangesNothing) {
  const auto reference = compose_sheet(false, 200);
  test::LogCapture log;
  test::ScopedEnv force(kEnvForceLowMemoryImages, "YES");
  EXPECT_TRUE(compose_sheet(false, 200) == reference);
  EXPECT_TRUE(compose_sheet(false, 100) == reference);
  std::size_t warnings = 0;
  for (const auto& e : log.entries()) {
    if (e.level != LogLevel::warn) continue;
    ++warnings;
    EXPECT_EQ(e.message,
              "RIP output env override ignored in production/release: QOR_RIP_FORCE_LOW_MEMORY_IMAGES (enable "
              "QOR_ENABLE_RIP_DEBUG_ENV_OVERRIDES or QOR_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for dev builds)");
  }
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace qor
