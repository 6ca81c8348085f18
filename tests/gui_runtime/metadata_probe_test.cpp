// The metadata probe of one source page: resolutions and their defaults,
// the crop of transparent margins with auto crop on and off, and failures.

#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "support/log_capture.h"
#include "support/png_fixtures.h"
#include "support/scoped_env.h"
#include "support/text_file.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qor::test {
namespace {

using namespace gui::runtime;

class MetadataProbeTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the config directory already points at a temporary one when the
  // first probe starts.
  void SetUp() override { env_.set("ZELVO_CONFIG_HOME", make_temp_dir("probe_config").string()); }

  // A 100 x 100 RGBA PNG, opaque except for a 10-pixel transparent border.
  std::string bordered_png() {
    PngFixture f;
    f.width = 100;
    f.height = 100;
    // Zero in all four channels makes every pixel fully transparent; the loop below then fills
    // only the inside.
    f.data.assign(100 * 100 * 4, 0);
    for (std::uint32_t y = 10; y < 90; ++y) {
      // Sets red, green, blue and alpha to 200 for x and y from 10 to 89, an 80 x 80 block. Pixel
      // (10, 10) starts at byte (10 * 100 + 10) * 4 = 4040.
      for (std::uint32_t x = 10; x < 90; ++x) std::fill_n(f.data.begin() + (y * 100 + x) * 4, 4, 200);
    }
    const std::string path = (dir_ / "bordered.png").string();
    write_png_fixture(path, f);
    return path;
  }

  std::filesystem::path dir_ = make_temp_dir("probe");
  ScopedEnv env_;
};

TEST_F(MetadataProbeTest, ResolutionsDefaultTo96AndYFollowsX) {
  PngFixture png;
  png.width = 48;
  png.height = 24;
  png.color = PngColor::rgb;
  png.data.assign(48 * 24 * 3, 9);
  const std::string png_path = (dir_ / "plain.png").string();
  write_png_fixture(png_path, png);
  RuntimeFilePreviewMeta meta = probe_preview_metadata(png_path, 0, ImageProcessingSettings{});
  ASSERT_TRUE(meta.valid);
  EXPECT_EQ(meta.dpi_x, 96.0f);
  EXPECT_EQ(meta.dpi_y, 96.0f);
  EXPECT_EQ(meta.width_px, 48u);
  // The fixture sets no resolution, so the default of 96 gives 48 / 96 = 0.5 inch.
  EXPECT_FLOAT_EQ(meta.width_in, 0.5f);
  EXPECT_EQ(meta.page_count, 1u);
  EXPECT_EQ(meta.path, png_path);
  EXPECT_FALSE(meta.identity.normalized_path.empty());

  TiffFixture tiff;
  tiff.width = 600;
  tiff.height = 300;
  // Only the horizontal resolution is given, in dots per inch (unit 2). The vertical one must
  // follow it rather than fall back to 96, which makes the height 300 / 300 = 1 inch.
  tiff.x_resolution = 300.0f;
  tiff.resolution_unit = 2;
  const std::string tiff_path = (dir_ / "x_only.tif").string();
  write_tiff_fixture(tiff_path, tiff);
  meta = probe_preview_metadata(tiff_path, 0, ImageProcessingSettings{});
  ASSERT_TRUE(meta.valid);
  EXPECT_EQ(meta.dpi_x, 300.0f);
  EXPECT_EQ(meta.dpi_y, 300.0f);
  EXPECT_FLOAT_EQ(meta.height_in, 1.0f);
  EXPECT_EQ(meta.source_format, 1);  // TIFF
  EXPECT_EQ(meta.channel_count, 3);
}

TEST_F(MetadataProbeTest, TransparentMarginsGiveTheContentBoxAndUnderAutoCropTheCrop) {
  const std::string path = bordered_png();
  ImageProcessingSettings crop_on;
  crop_on.auto_crop_enabled = true;
  const RuntimeFilePreviewMeta cropped = probe_preview_metadata(path, 0, crop_on);
  ASSERT_TRUE(cropped.valid);
  // The rectangle holds left, top, width and height, so the block from 10 to 89 reads as 10, 10,
  // 80, 80.
  EXPECT_EQ(cropped.detected_crop, (PixelRect{10, 10, 80, 80}));
  EXPECT_EQ(cropped.active_crop, (PixelRect{10, 10, 80, 80}));
  // With the crop active the size in inches comes from the 80 cropped pixels, about 0.83, not from
  // the full 100.
  EXPECT_FLOAT_EQ(cropped.width_in, 80.0f / 96.0f);
  EXPECT_FLOAT_EQ(cropped.height_in, 80.0f / 96.0f);

  // The alpha channel alone asks for the scan; only the content box is set.
  const RuntimeFilePreviewMeta whole = probe_preview_metadata(path, 0, ImageProcessingSettings{});
  EXPECT_EQ(whole.detected_crop, (PixelRect{10, 10, 80, 80}));
  // An all-zero rectangle means no crop is in force, so the size below stays that of the whole
  // page, 100 / 96 or about 1.04 inches.
  EXPECT_EQ(whole.active_crop, (PixelRect{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(whole.width_in, 100.0f / 96.0f);
}

TEST_F(MetadataProbeTest, AFileThatCannotBeProbedIsNotValidAndSaysWhy) {
  // Has to exist before the probe runs, or the warning would be logged before anything captures
  // it.
  LogCapture log;
  const std::string missing = (dir_ / "gone.png").string();
  const RuntimeFilePreviewMeta meta = probe_preview_metadata(missing, 0, ImageProcessingSettings{});
  EXPECT_FALSE(meta.valid);
  // A failed probe still names its file, while the size stays at zero.
  EXPECT_EQ(meta.path, missing);
  EXPECT_EQ(meta.width_in, 0.0f);
  const auto messages = log.messages();
  // The reason after the prefix is left open here, because the wording for a missing file is not
  // what this test fixes; rfind from position 0 matches only at the start of a message.
  const std::string prefix = "ProductGuiRuntimeMain: metadata probe failed for " + missing + ": ";
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }))
      << (messages.empty() ? std::string("no lines") : messages.front());
}

TEST_F(MetadataProbeTest, FilesThatAreNoImagesCarryTheReadersReason) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty.png", ""},
      {"words.png", "this is a text file, not a picture\n"},
  };
  // Each case runs in a lambda of its own because a failed ASSERT returns from the enclosing
  // function: it then ends that case alone and the next one still runs.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    write_text(path, c.bytes);
    LogCapture log;
    const RuntimeFilePreviewMeta meta = probe_preview_metadata(path, 0, ImageProcessingSettings{});
    EXPECT_FALSE(meta.valid);
    ASSERT_FALSE(meta.error.empty());
    // The same reason the warning line gives.
    const auto messages = log.messages();
    const std::string line = "ProductGuiRuntimeMain: metadata probe failed for " + path + ": " + meta.error;
    // The whole line must match, and exactly once: a second warning for the same probe fails the
    // test, and so does a reason that differs from meta.error.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1);
  }();
}

}  // namespace
}  // namespace qor::test
