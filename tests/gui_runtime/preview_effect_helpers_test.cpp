// The effect action parsers and texts, the settings copies for preview work,
// the pixel conversions and the hint pass, the colour-config names, the
// crop scaling and the source lines of a processed preview's key.

#include "core/fnv1a.h"
#include "core/text_encoding.h"
#include "gui/runtime/builtin_color_configs.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/row_geometry.h"
#include "support/preview_fixtures.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <sstream>

namespace qor::test {
namespace {

using namespace gui::runtime;

// Each parser gets the whole action and the prefix it expects. It answers with its return value
// and hands the number back through the last argument. In the tables an empty optional stands for
// a refusal.
TEST(PreviewEffectParsers, AcceptOnlyTheirWholeFormat) {
  struct BoolCase {
    const char* action;
    std::optional<bool> value;
  };
  // Only the lower-case words and the digits 0 and 1 count: "On", an empty value and a leading
  // blank are all refused. "q:1" has a good value but the wrong prefix.
  for (const BoolCase& c : std::initializer_list<BoolCase>{{"p:1", true}, {"p:true", true}, {"p:on", true},
                                                           {"p:0", false}, {"p:false", false}, {"p:off", false},
                                                           {"p:yes", {}}, {"p:On", {}}, {"p:", {}}, {"p: 1", {}},
                                                           {"q:1", {}}}) {
    // Starts as true, so the false cases show that the parser wrote its result. After a refusal
    // the value is not checked here, unlike in the three tables below.
    bool out = true;
    const bool ok = parse_command_bool(c.action, "p:", out);
    EXPECT_EQ(ok, c.value.has_value()) << c.action;
    if (c.value) {
      EXPECT_EQ(out, *c.value) << c.action;
    }
  }

  struct FloatCase {
    const char* action;
    std::optional<float> value;
  };
  // The whole rest of the action must be one finite number, so "8px" fails on its tail and "1e99"
  // because it exceeds the range of a float. Exponents are fine: "1e2" is 100.
  for (const FloatCase& c : std::initializer_list<FloatCase>{{"p:8.5", 8.5f}, {"p:-2", -2.0f}, {"p:1e2", 100.0f},
                                                             {"p:nan", {}}, {"p:inf", {}}, {"p:8px", {}},
                                                             {"p:", {}}, {"p:8,5", {}}, {"p:1e99", {}}}) {
    // -7 appears in no case of the table, so finding it afterwards means the parser wrote nothing.
    float out = -7.0f;
    const bool ok = parse_command_float(c.action, "p:", out);
    EXPECT_EQ(ok, c.value.has_value()) << c.action;
    EXPECT_FLOAT_EQ(out, c.value.value_or(-7.0f)) << c.action;  // untouched on failure
  }

  struct IntCase {
    const char* action;
    std::optional<std::int32_t> value;
  };
  // An integer too large for 32 bits is held at INT32_MAX and accepted, whereas the float parser
  // refuses a number out of range. "3.5" is refused, not cut to 3.
  for (const IntCase& c : std::initializer_list<IntCase>{
           {"p:3", 3}, {"p:-4", -4}, {"p:3.5", {}}, {"p:", {}}, {"p:x", {}}, {"p:99999999999", INT32_MAX}}) {
    std::int32_t out = 42;
    const bool ok = parse_command_int(c.action, "p:", out);
    EXPECT_EQ(ok, c.value.has_value()) << c.action;
    EXPECT_EQ(out, c.value.value_or(42)) << c.action;
  }

  struct RgbCase {
    const char* action;
    std::optional<std::uint32_t> value;
  };
  // One to six hex digits in either case are read as one number, so "f" gives 0x00000F and not a
  // repeated digit. A leading # or a seventh digit is refused.
  for (const RgbCase& c : std::initializer_list<RgbCase>{{"p:ff0000", 0xFF0000u}, {"p:00FF00", 0x00FF00u},
                                                         {"p:f", 0xFu}, {"p:#00ff00", {}}, {"p:1234567", {}},
                                                         {"p:", {}}, {"p:gg", {}}}) {
    std::uint32_t out = 5;
    const bool ok = parse_command_rgb_hex(c.action, "p:", out);
    EXPECT_EQ(ok, c.value.has_value()) << c.action;
    EXPECT_EQ(out, c.value.value_or(5)) << c.action;
  }
}

TEST(PreviewEffectParsers, ReadNumbersInTheCLocaleWhateverLcNumericSays) {
  // A null locale only asks for the current name. The text is copied because the next setlocale
  // call may overwrite the returned buffer.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // When the locale is not installed, setlocale returns null and changes nothing, so leaving the
  // test here needs no restore.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  float out = 0.0f;
  // German writes the decimal mark as a comma, so a parser that followed the locale would stop
  // after the 8 and refuse this action.
  EXPECT_TRUE(parse_command_float("set_halftone_cell_px:8.5", "set_halftone_cell_px:", out));
  EXPECT_FLOAT_EQ(out, 8.5f);
  EXPECT_FALSE(parse_command_float("set_halftone_cell_px:8,5", "set_halftone_cell_px:", out));
  // The locale belongs to the whole process; without this line later tests would run with the
  // German one. The checks above are EXPECTs, which do not return early, so it is reached.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PreviewEffectParsers, RealtimeBatchesAndSuccessTexts) {
  // True means a batch whose last field is a flag that reads as false. A flag of 1, a missing flag
  // and the single-hint action, even with its final 0, all give false.
  EXPECT_TRUE(parse_background_hint_batch("add_background_hint_batch:keep:8:0.1,0.2:0"));
  EXPECT_TRUE(parse_background_hint_batch("add_background_hint_batch:keep:8:0.1,0.2:off"));
  EXPECT_FALSE(parse_background_hint_batch("add_background_hint_batch:keep:8:0.1,0.2:1"));
  EXPECT_FALSE(parse_background_hint_batch("add_background_hint_batch:keep:8:0.1,0.2"));
  EXPECT_FALSE(parse_background_hint_batch("add_background_hint_batch:"));
  EXPECT_FALSE(parse_background_hint_batch("add_background_hint:keep:8:0.1:0.2:0"));

  // The text is picked by the action's name alone: the batch with the unusable value "x" still
  // gets the background text. A name of no known group gets the general sentence.
  const std::pair<const char*, const char*> texts[] = {
      {"set_halftone_cell_px:3", "Halftone preview settings applied."},
      {"set_knockout_enabled:1", "Color knockout preview settings applied."},
      {"set_background_debug:1", "Background removal preview settings applied."},
      {"clear_background_hints", "Background removal preview settings applied."},
      {"refresh_background_hints", "Background removal preview settings applied."},
      {"add_background_hint_batch:x", "Background removal preview settings applied."},
      {"something_else", "Preview effect settings applied."},
  };
  for (const auto& [action, text] : texts) EXPECT_EQ(preview_effect_command_text(action), text) << action;
}

TEST(PreviewEffectSettings, PreviewCopiesKeepOnlyTheEnabledGroups) {
  ImageProcessingSettings in;
  in.halftone_enabled = true;
  in.halftone_cell_px = 12.0f;
  in.color_knockout_enabled = true;
  in.knockout_color_rgb = 0x123456;
  in.auto_crop_enabled = true;

  ImageProcessingSettings expected;
  // Even with both groups off the copy is not quite the default: the alpha cleanup after upscaling
  // is switched off, and the result is normalised. A plain default object would not compare equal.
  expected.post_upscale_alpha_cleanup_enabled = false;
  EXPECT_EQ(effect_preview_settings(in, false, false), normalize_image_processing_settings(expected));

  const auto halftone = effect_preview_settings(in, false, true);
  EXPECT_TRUE(halftone.halftone_enabled);
  EXPECT_FLOAT_EQ(halftone.halftone_cell_px, 12.0f);
  EXPECT_FALSE(halftone.color_knockout_enabled);
  // The values of a disabled group are dropped along with its flag, so the 0x123456 set above does
  // not come through. Auto crop is dropped as well, though it was on in the input.
  EXPECT_EQ(halftone.knockout_color_rgb, 0u);
  EXPECT_FALSE(halftone.auto_crop_enabled);

  const auto knockout = effect_preview_settings(in, true, false);
  EXPECT_TRUE(knockout.color_knockout_enabled);
  EXPECT_EQ(knockout.knockout_color_rgb, 0x123456u);
  EXPECT_FALSE(knockout.halftone_enabled);

  PreviewEffectState state;
  state.background_removal.tolerance = 40.0f;
  state.background_removal.hint_mask_width = 2;
  state.background_removal.hint_mask_height = 1;
  // One byte for each pixel of a 2 x 1 mask: 1 marks a pixel to keep, 2 one to remove.
  state.background_removal.hint_mask = {1, 2};
  // The second argument decides the enabled flag and the third whether the hint mask comes along.
  // Without the mask its width goes to 0 too, so size and bytes stay in step.
  const auto kept = apply_effect_settings_to_preview(state, true, true);
  EXPECT_TRUE(kept.enabled);
  EXPECT_FLOAT_EQ(kept.tolerance, 40.0f);
  EXPECT_EQ(kept.hint_mask, (std::vector<std::uint8_t>{1, 2}));
  const auto dropped = apply_effect_settings_to_preview(state, true, false);
  EXPECT_TRUE(dropped.hint_mask.empty());
  EXPECT_EQ(dropped.hint_mask_width, 0u);
  const auto off = apply_effect_settings_to_preview(state, false, true);
  EXPECT_FALSE(off.enabled);
  // Switched off, the copy falls back to the default tolerance and does not carry the row's 40.
  EXPECT_FLOAT_EQ(off.tolerance, BackgroundRemovalSettings{}.tolerance);
}

TEST(PreviewPixels, RoundTripThroughStraightRgbaAtTheImageStride) {
  // Two rows of two pixels in a padded buffer of three words a row.
  qtui::PreviewImage image = solid_preview_image(2, 2, 0, 3);
  // Words are 0xAARRGGBB with the colour multiplied by alpha. The third word of each row is
  // padding and must not turn up in any result.
  image.pixels = {0xFF102030u, 0x80402010u, 0xDEADBEEFu, 0x00000000u, 0xFFFFFFFFu, 0xDEADBEEFu};
  const auto rgba = preview_image_to_rgba(image);
  ASSERT_EQ(rgba.size(), 16u);
  // Colour is divided by alpha on the way out: in 0x80402010 red is 0x40, and 64 * 255 / 128
  // rounds to 128, which is 0x80. A pixel with alpha 0 gives four zero bytes, with no division.
  EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 8)),
            (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x80, 0x40, 0x20, 0x80}));
  EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin() + 8, rgba.end())),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  const auto back = preview_image_from_rgba(rgba, 2, 2, image);
  ASSERT_TRUE(qtui::preview_image_is_valid(back));
  // The stride counts bytes: two pixels of four bytes, packed, although the image passed along has
  // padded rows. Multiplying by alpha again restores the words: 128 * 128 / 255 rounds to 64, or
  // 0x40.
  EXPECT_EQ(back.stride, 8);
  EXPECT_EQ(back.words(), (std::vector<std::uint32_t>{0xFF102030u, 0x80402010u, 0u, 0xFFFFFFFFu}));
  EXPECT_TRUE(preview_image_to_rgba(qtui::PreviewImage{}).empty());
  // One pixel needs four bytes, so three of them give an empty image and not a partly filled one.
  EXPECT_TRUE(preview_image_from_rgba({1, 2, 3}, 1, 1, image).words().empty());
}

TEST(PreviewPixels, HintPassKeepsAtFullAlphaRemovesAndLeavesTheRest) {
  const std::vector<std::uint32_t> source = {0x80402010u, 0xFF112233u, 0x00000000u, 0xFF445566u};
  const std::vector<std::uint32_t> processed = {0x00000000u, 0x40101010u, 0x11111111u, 0x22222222u};
  const std::vector<std::uint8_t> mask = {1, 2, 1, 0};
  std::vector<std::uint32_t> out;
  // The strides here count words, not bytes. Of the four pixels, the kept first one takes the
  // source colour freed of its alpha, 0x80402010 to 0xFF804020, and the removed second one becomes
  // 0. The third is kept but its source is fully transparent, so it turns opaque black. The
  // unmarked fourth stays as processed.
  EXPECT_TRUE(apply_hint_mask_words(source.data(), 2, processed.data(), 2, mask.data(), 2, 2, out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0xFF804020u, 0u, 0xFF000000u, 0x22222222u}));

  const std::vector<std::uint8_t> nothing = {0, 0, 0, 0};
  // False tells the caller that no pixel carried a hint, so the processed image can be used as it
  // is.
  EXPECT_FALSE(apply_hint_mask_words(source.data(), 2, processed.data(), 2, nothing.data(), 2, 2, out));
}

TEST(BuiltinColorConfigs, TwoEntriesAndTheirNameFallbacks) {
  const auto entries = builtin_color_configs();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].id, "inchtech");
  EXPECT_STREQ(entries[1].id, "inkbank");
  for (const auto& entry : entries) {
    const std::string name = builtin_color_config_display_name(entry);
    EXPECT_FALSE(name.empty());
    // The display name is the file name without its ending, so the two must be renamed together.
    EXPECT_EQ(wide_to_utf8(entry.file_name), name + ".qorcolor");
  }
  // 0xD800 is the first half of a surrogate pair, and the terminator follows where the second half
  // belongs, so the text is not valid UTF-16.
  const char16_t broken[] = {u'A', 0xD800, 0};
  // Text that cannot be converted falls back to the id, and without an id to a fixed name. A null
  // pointer in the same place takes neither path and gives an empty name.
  EXPECT_EQ(builtin_color_config_display_name({"inkbank", broken, nullptr}), "inkbank");
  EXPECT_EQ(builtin_color_config_display_name({nullptr, broken, nullptr}), "Color config");
  EXPECT_EQ(builtin_color_config_display_name({"inkbank", nullptr, nullptr}), "");
}

TEST(RowPreviewOperations, CropScalingNeedsAllFourSizesAndPositiveInput) {
  struct Case {
    ProcessedCropRecord crop;
    float w, h, want_w, want_h;
  };
  // Crop size over full size scales each side: 50 / 100 * 4 = 2 and 25 / 100 * 8 = 2. One zero
  // among the sizes or the inputs leaves both sides unscaled, including the one that could have
  // been computed.
  for (const Case& c : std::initializer_list<Case>{
           {{0, 0, 50, 25, 100, 100}, 4.0f, 8.0f, 2.0f, 2.0f},
           {{0, 0, 50, 25, 0, 100}, 4.0f, 8.0f, 4.0f, 8.0f},
           {{0, 0, 0, 25, 100, 100}, 4.0f, 8.0f, 4.0f, 8.0f},
           {{0, 0, 50, 25, 100, 100}, 0.0f, 8.0f, 0.0f, 8.0f},
       }) {
    const auto [w, h] = scale_size_by_processed_crop(&c.crop, c.w, c.h);
    EXPECT_FLOAT_EQ(w, c.want_w);
    EXPECT_FLOAT_EQ(h, c.want_h);
  }
  EXPECT_EQ(scale_size_by_processed_crop(nullptr, 3.0f, 5.0f), (std::pair<float, float>{3.0f, 5.0f}));
}

TEST(RowPreviewOperations, KeyLinesNameTheSourceByItsSizeAndWriteTime) {
  // The literal pins the hash and its seed: a change to either gives every source a new key and
  // fails here.
  EXPECT_EQ(make_source_cache_key("/nonexistent/x.png"), "3708027870631664169");
  const auto dir = make_temp_dir("key_lines");
  const std::string path = (dir / "a.png").string();
  // Taken before the file exists, so that the same path gives a key for both states.
  const std::string missing_key = make_source_cache_key(path);
  EXPECT_EQ(source_cache_key_text(path), path);  // missing file: the bare path
  EXPECT_EQ(missing_key, std::to_string(fnv1a_hash_seeded(path)));
  write_text(path, "12345");
  const std::string text = source_cache_key_text(path);
  // The path is followed by the size in bytes, 5 for "12345", and then by the write time.
  // Rewriting a file therefore leads to another key without its content being read into the text.
  ASSERT_TRUE(text.starts_with(path + "|5|")) << text;
  // 100-ns ticks since 1601: a time of this century has 18 digits.
  EXPECT_EQ(text.size() - (path.size() + 3), 18u) << text;
  const std::string key = make_source_cache_key(path);
  EXPECT_EQ(key, std::to_string(fnv1a_hash_seeded(text)));
  EXPECT_NE(key, missing_key);

  RuntimeFilePreviewMeta meta;
  meta.page = 2;
  meta.width_px = 1200;
  meta.height_px = 800;
  meta.active_crop = {10, 20, 300, 400};
  std::ostringstream out;
  write_processed_preview_cache_key(out, path, meta);
  // The order of the lines is part of the key: the word original, path, page, source key, pixel
  // size and active crop. Reordering them would make existing keys miss.
  EXPECT_EQ(out.str(), "original\n" + path + "\n2\n" + key + "\n1200x800\n10,20,300,400\n");
}

}  // namespace
}  // namespace qor::test
