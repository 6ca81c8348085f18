/*
 * Checks the cache path that effect_preview_cache_key builds from an EffectPreviewKeyInput. The
 * path is the input's cache_dir plus a file name holding a hash, and the first test rebuilds that
 * hash by folding the same field texts through CacheKeyFold. The other tests start from
 * sample_input, change some settings and compare names: a setting in use must give a new name,
 * while one that is switched off or equivalent must not.
 */
#include "ai/background/effect_preview_key.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/cache_key.h"
#include "platform/file_probe.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

EffectPreviewKeyInput sample_input() {
  EffectPreviewKeyInput in;
  // The temp folder gets two more path levels that nothing here creates, so the first test can
  // tell that the key function itself makes the directory.
  in.cache_dir = (test::make_temp_dir("preview") / "cache" / "processed").string();
  in.row_source_path = "a";
  in.image_path = "b";
  in.image_size_bytes = 1;
  in.image_write_time = 2;
  in.image_width = 3;
  in.image_height = 4;
  return in;
}

std::string file_name(const EffectPreviewKeyInput& in) { return fs::path(effect_preview_cache_key(in)).filename(); }

TEST(EffectPreviewKeyTest, NameIsTheFoldOfTheFieldTexts) {
  auto in = sample_input();
  in.image_processing.halftone_enabled = true;
  in.image_processing.halftone_pattern = HalftonePattern::grid_dots;
  const std::string path = effect_preview_cache_key(in);
  EXPECT_TRUE(fs::is_directory(in.cache_dir));
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(in.cache_dir));

  CacheKeyFold expected;
  // Each value is folded as text: integers in decimal, switches as 0 or 1, the pattern by name and
  // floats with six decimals. A different text for any of them gives another hash, so files cached
  // under the old name are no longer found.
  for (const char* field : {"effect_preview_v8_hint_tail_cache", "runtime_effect_preview", "a", "b", "1", "2", "3",
                            "4", "0", "0", "0", "0", "0", "1", "grid_dots", "8.000000", "45.000000", "0", "6.000000",
                            "200.000000", "0.000000", "0", "0"}) {
    expected.add_field(field);
  }
  EXPECT_EQ(fs::path(path).filename(), "runtime_effect_preview_" + cache_key_hex(expected.value()) + ".png");
}

TEST(EffectPreviewKeyTest, OnlyFieldsInUseChangeTheName) {
  const auto base_in = sample_input();
  const std::string base = file_name(base_in);
  // The prefix has 23 characters, the hash 16 hex digits and ".png" 4, which makes 43.
  ASSERT_EQ(base.size(), std::string("runtime_effect_preview_").size() + 16 + 4);
  // The search starts right after the prefix; the first character that is not a lower-case hex
  // digit must be the dot at 43 - 4 = 39.
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef", 23), base.size() - 4);

  // Removal and halftone details are filled in while their switches stay off, so they must leave
  // the name alone. Auto crop and AI upscale are switched on and still do not count.
  auto removal_off = base_in;
  removal_off.background_removal.mode = BackgroundRemovalMode::manual_color;
  removal_off.background_removal.tolerance = 40.0f;
  removal_off.background_removal.hint_mask = {1, 2, 1};
  removal_off.background_removal.hint_mask_width = 3;
  removal_off.background_removal.hint_mask_height = 1;
  removal_off.image_processing.halftone_cell_px = 30.0f;
  removal_off.image_processing.halftone_pattern = HalftonePattern::lines;
  removal_off.image_processing.auto_crop_enabled = true;
  removal_off.image_processing.ai_upscale_enabled = true;
  EXPECT_EQ(file_name(removal_off), base);

  auto removal_on = removal_off;
  removal_on.background_removal.enabled = true;
  const std::string with_hints = file_name(removal_on);
  EXPECT_NE(with_hints, base);
  // One cell changes from 2 to 1 with the mask size unchanged, so the hint contents must be part
  // of the key, not just the dimensions.
  removal_on.background_removal.hint_mask[1] = 1;
  EXPECT_NE(file_name(removal_on), with_hints);

  auto halftone = base_in;
  halftone.image_processing.halftone_enabled = true;
  EXPECT_NE(file_name(halftone), base);

  auto knockout = base_in;
  knockout.image_processing.color_knockout_enabled = true;
  EXPECT_NE(file_name(knockout), base);
  auto knockout_colour = knockout;
  knockout_colour.image_processing.knockout_color_rgb = 0xFF000000u;  // only the low 24 bits count
  // Holds only while the default knockout colour has zero in its low 24 bits, as 0xFF000000 has.
  EXPECT_EQ(file_name(knockout_colour), file_name(knockout));
}

TEST(EffectPreviewKeyTest, PatternAliasesShareANameAndWriteTimesChangeIt) {
  auto in = sample_input();
  in.image_processing.halftone_enabled = true;
  std::string grid_dots;
  for (const int value : {0, 1, 7}) {
    in.image_processing.halftone_pattern = static_cast<HalftonePattern>(value);
    // The first value sets the reference and is compared with itself; 1 and 7 are the real
    // comparisons.
    if (grid_dots.empty()) grid_dots = file_name(in);
    EXPECT_EQ(file_name(in), grid_dots) << value;
  }
  in.image_processing.halftone_pattern = HalftonePattern::lines;
  EXPECT_NE(file_name(in), grid_dots);

  // The write time comes from st_mtim in nanoseconds: a rewrite within the
  // same second is still a new file.
  const fs::path image = test::make_temp_dir("image") / "art.png";
  std::ofstream(image) << "png";
  // utimensat takes the access time first and the modification time second, so times[1] is the one
  // that counts. A file system with time stamps coarser than 100 ns would round both writes to the
  // same value and fail the test.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 100}};
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  ASSERT_TRUE(file_mtime_unix_nanoseconds(image, in.image_write_time));
  const std::string before = file_name(in);
  times[1].tv_nsec = 200;
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  ASSERT_TRUE(file_mtime_unix_nanoseconds(image, in.image_write_time));
  EXPECT_NE(file_name(in), before);
}

}  // namespace
}  // namespace qor
