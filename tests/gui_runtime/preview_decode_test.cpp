// Preview rasters of source files: target sizes, exact nearest-neighbour
// samples with the content box, ink mixing and spot colours, failures, the
// other formats through the image-input front, and preview image files.

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "gui/runtime/workspace/previews/preview_files.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "imaging/png/png_io.h"
#include "support/bmp_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/log_capture.h"
#include "support/pdf_fixtures.h"
#include "support/png_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qor::test {
namespace {

using namespace gui::runtime;

// Rows served from memory; reads can be made to fail or come back short.
class MemoryRasterSource : public RasterSource {
 public:
  // The buffer is sized from meta_, because the parameter has been moved from by then. It holds
  // one zero byte per sample, and nothing at all when the channel count is 0.
  explicit MemoryRasterSource(RasterSourceMeta meta) : meta_(std::move(meta)) {
    pixels.assign(static_cast<std::size_t>(meta_.width) * meta_.height * meta_.channel_count, 0);
  }
  const RasterSourceMeta& meta() const override { return meta_; }
  bool native_row_reads() const override { return true; }
  std::string read_strategy() const override { return "memory"; }
  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    // Counted before the failure check, so failed reads count too.
    ++stats_.row_reads;
    if (fail) {
      // Without a fail_text the reader passes on an empty message, which tests what the decoder
      // says when a source gives no cause.
      if (error != nullptr) *error = fail_text;
      return false;
    }
    // Bytes in one row, one byte per sample. The wide type also keeps first * row from being
    // computed in 32 bits.
    const std::size_t row = static_cast<std::size_t>(meta_.width) * meta_.channel_count;
    out.assign(pixels.begin() + static_cast<std::ptrdiff_t>(first * row),
               pixels.begin() + static_cast<std::ptrdiff_t>((first + count) * row));
    // One byte is missing although the read reports success, so only a check of the size by the
    // caller can notice.
    if (truncate) out.pop_back();
    return true;
  }
  // Regions always fail here, so a decode from this source can succeed only through read_rows.
  bool read_region(const RasterRegion&, std::vector<std::uint8_t>&, std::string*) override { return false; }
  RasterSourceReadStats read_stats() const override { return stats_; }

  // Samples packed row after row with no padding, the channels of a pixel side by side.
  std::vector<std::uint8_t> pixels;
  bool fail = false;
  std::string fail_text;
  bool truncate = false;

 private:
  RasterSourceMeta meta_;
  RasterSourceReadStats stats_;
};

// The index is the place of the channel's sample within a pixel.
ImageChannel channel(ImageChannelRole role, std::string name, std::uint8_t index) {
  return ImageChannel{role, std::move(name), index};
}

// CMYK, then the named extra channels (spot unless named "White").
RasterSourceMeta ink_meta(const std::vector<std::string>& extras) {
  RasterSourceMeta meta;
  meta.width = 1;
  meta.height = 1;
  meta.is_cmyk = true;
  meta.channels = {channel(ImageChannelRole::cyan, "Cyan", 0), channel(ImageChannelRole::magenta, "Magenta", 1),
                   channel(ImageChannelRole::yellow, "Yellow", 2), channel(ImageChannelRole::black, "Black", 3)};
  for (const auto& name : extras) {
    // The size before the push is the next free sample place: the first extra channel gets 4,
    // right after the four inks.
    const auto index = static_cast<std::uint8_t>(meta.channels.size());
    meta.channels.push_back(
        channel(name == "White" ? ImageChannelRole::white : ImageChannelRole::spot, name, index));
  }
  // Taken from the finished list, so the count and the channels cannot disagree.
  meta.channel_count = static_cast<std::uint16_t>(meta.channels.size());
  return meta;
}

// Packs straight R, G, B, A bytes as 0xAARRGGBB: {10, 20, 30, 40} becomes 0x280A141E.
std::uint32_t rgba_word(const std::array<std::uint8_t, 4>& p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

std::uint32_t premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Adding 127 rounds to the nearest value: a colour of 3 at alpha 128 gives (384 + 127) / 255 =
  // 2, where plain division would give 1. Alpha 0 turns every colour into 0.
  const auto m = [a](unsigned c) { return (c * a + 127) / 255; };
  return static_cast<std::uint32_t>(a) << 24 | m(r) << 16 | m(g) << 8 | m(b);
}

class PreviewDecodeTest : public ::testing::Test {
 protected:
  // Set before each test body, so code that reads this variable during a decode finds a temporary
  // directory and not the user's own.
  void SetUp() override { env_.set("ZELVO_CONFIG_HOME", make_temp_dir("preview_decode_config").string()); }
  std::string telemetry() const { return read_text(runtime_perf_telemetry_log_path()); }
  std::filesystem::path dir_ = make_temp_dir("preview_decode");
  ScopedEnv env_;
};

TEST(PreviewTargetSize, ThumbnailAndDetailProfiles) {
  struct Case {
    std::uint32_t w, h;
    // Upper limits for the shorter side, for the number of pixels and for the longer side; 0
    // switches a limit off.
    std::int64_t shorter, pixels, longer;
    std::int32_t want_w, want_h;
  };
  // The tightest limit sets one scale for both sides. 6000 x 4000 shrinks by 512 / 4000 to 768 x
  // 512. 20000 x 100 is within the first two limits, so 2048 / 20000 applies and 10.24 becomes 10;
  // at 16384 the height 81.92 becomes 82. A side that would round to 0 stays 1, small files are
  // not enlarged, and an empty size stays empty.
  for (const Case& c : std::initializer_list<Case>{
           {1000, 400, 512, 2'000'000, 2048, 1000, 400},
           {6000, 4000, 512, 2'000'000, 2048, 768, 512},
           {20000, 100, 512, 2'000'000, 2048, 2048, 10},
           {10000, 10000, 512, 2'000'000, 2048, 512, 512},
           {100000, 1, 512, 2'000'000, 2048, 2048, 1},
           {6000, 4000, 4096, 64'000'000, 16384, 6000, 4000},
           {20000, 100, 4096, 64'000'000, 16384, 16384, 82},
           {10000, 10000, 4096, 64'000'000, 16384, 4096, 4096},
           {0, 10, 512, 2'000'000, 2048, 0, 0},
           {300, 200, 0, 0, 0, 300, 200},  // no limits: unchanged
       }) {
    const auto [w, h] = preview_target_size(c.w, c.h, c.shorter, c.pixels, c.longer);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " / " << c.shorter;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " / " << c.shorter;
  }
  EXPECT_EQ(preview_long_side_limit(512), 2048);
  // Zero, negative and small values end at a floor of 512. A limit of 0 would mean "no limit" to
  // preview_target_size.
  EXPECT_EQ(preview_long_side_limit(0), 512);
  EXPECT_EQ(preview_long_side_limit(-3), 512);
  EXPECT_EQ(preview_long_side_limit(100), 512);
  EXPECT_EQ(preview_long_side_limit(4096), 4096);
}

// A 6000 x 4000 RGBA PNG whose pixels encode their position, with a 10-pixel
// transparent border: every thumbnail word is the premultiplied source pixel
// at the sampled centre, and the box of visible samples maps back to source pixels.
TEST_F(PreviewDecodeTest, ThumbnailWordsAreThePremultipliedSourcePixelsAtSampledCentres) {
  constexpr std::uint32_t W = 6000, H = 4000;
  const auto pixel = [](std::uint32_t x, std::uint32_t y) {
    // Every sample in the border has alpha 0, and no other pixel does, so the visible area is
    // known exactly.
    const bool border = x < 10 || y < 10 || x >= W - 10 || y >= H - 10;
    // The first two bytes are the low bytes of x and y. In the third, x >> 8 is at most 23 and
    // fits in five bits, with the low three bits of y >> 8 above it. Alpha runs from 1 to 255
    // inside the border. A sample taken from the wrong place therefore tends to show as a
    // different word.
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 5),
                                       static_cast<std::uint8_t>(border ? 0 : 1 + (x * 7 + y) % 255)};
  };
  const std::string path = (dir_ / "position.png").string();
  PngFixture f;
  f.width = W;
  f.height = H;
  f.compression_level = 1;
  // The rows are made one at a time, because the whole picture would take 6000 * 4000 * 4 =
  // 96,000,000 bytes.
  write_png_fixture_streamed(path, f, [&](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < W; ++x) std::memcpy(row + x * 4, pixel(x, y).data(), 4);
  });

  const RuntimeThumbnailPreview t = decode_preview_raster(path, 0, 512, 2'000'000, 2048, "thumbnail");
  ASSERT_TRUE(t.ok) << t.error;
  // The size must be right before the words are indexed with a row length of 768.
  ASSERT_EQ(t.image.width, 768);
  ASSERT_EQ(t.image.height, 512);
  EXPECT_EQ(t.image.stride, 768 * 4);
  EXPECT_EQ(t.image.reserved_key, path);
  EXPECT_EQ(t.image.reserved_count, 1);
  EXPECT_EQ(t.decoded_width, 768u);
  const auto& words = t.image.words();
  ASSERT_EQ(words.size(), 768u * 512u);
  // Checked between rows: once five words have been wrong, the loop ends after the row it is in,
  // instead of reporting up to 393,216 failures.
  int mismatches = 0;
  for (std::uint32_t y = 0; y < 512 && mismatches < 5; ++y) {
    for (std::uint32_t x = 0; x < 768; ++x) {
      // The centre of a preview pixel, scaled back by 6000 / 768 = 7.8125 and rounded down. Column
      // 0 reads source column 3, inside the border, and column 1 reads 11, the first visible one.
      // The minimum keeps the result within the last column.
      const std::uint32_t sx = std::min<std::uint32_t>(5999, static_cast<std::uint32_t>((x + 0.5) * 6000 / 768));
      const std::uint32_t sy = std::min<std::uint32_t>(3999, static_cast<std::uint32_t>((y + 0.5) * 4000 / 512));
      const auto p = pixel(sx, sy);
      if (words[y * 768 + x] != premultiplied(p[0], p[1], p[2], p[3])) {
        ADD_FAILURE() << "word at " << x << "," << y;
        ++mismatches;
      }
    }
  }
  EXPECT_TRUE(t.has_transparency);
  // Alpha values between clear and opaque count as soft; the clear border alone would only make
  // the picture transparent.
  EXPECT_TRUE(t.has_soft_alpha);
  EXPECT_GT(t.soft_alpha_percent, 0.0f);
  // Samples 1..766 and 1..510 are visible: back in source pixels [7, 5993) x [7, 3993).
  EXPECT_EQ(t.content_box, (PixelRect{7, 7, 5986, 3986}));
}

// The ink a 40 x 40 sample of a 100 x 100 file misses: a preview pixel
// reaches from floor(x * 2.5) to ceil((x + 1) * 2.5), so source column 2 lies
// under preview columns 0 and 1, and its samples are columns 1, 3, 6, ...
TEST_F(PreviewDecodeTest, TheInkASampledPreviewMissesIsEveryPixelOverItWhoseSampleIsClear) {
  struct Case {
    const char* what;
    std::uint32_t x, y;  // the one faint pixel
    std::int32_t tw, th;
    // Indexes into the preview, row * width + column. Source pixel (2, 2) lies under columns 0 and
    // 1 and rows 0 and 1, hence 0, 1, 40 and 41. Row 99 lies only under preview row 39, which
    // samples row 98, so that pixel is missed. Pixel (1, 1) is itself the sample of the one
    // preview pixel above it.
    std::vector<std::uint32_t> missed;
  };
  const Case cases[] = {
      {"between the samples", 2, 2, 40, 40, {0, 1, 40, 41}},
      {"on a sample", 1, 1, 40, 40, {}},
      {"on the last row, which no sample reads", 50, 99, 40, 40, {39 * 40 + 20}},
      {"kept whole", 2, 2, 100, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PngFixture f;
    f.width = f.height = 100;
    f.data.assign(100 * 100 * 4, 0);
    // The alpha byte of the one pixel: for (2, 2) that is (2 * 100 + 2) * 4 + 3 = 811. An alpha of
    // 3 is hardly visible and still counts as ink.
    f.data[(std::size_t{c.y} * 100 + c.x) * 4 + 3] = 3;
    const std::string path = (dir_ / "faint.png").string();
    write_png_fixture(path, f);
    const PreviewMissedInk m = find_preview_missed_ink(path, 0, c.tw, c.th);
    EXPECT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.pixels, c.missed);
  }
  // Pixels that are all opaque hide nothing; a file that cannot be read says why.
  PngFixture rgb;
  rgb.width = rgb.height = 100;
  rgb.color = PngColor::rgb;
  rgb.data.assign(100 * 100 * 3, 90);
  const std::string opaque = (dir_ / "opaque.png").string();
  write_png_fixture(opaque, rgb);
  const PreviewMissedInk o = find_preview_missed_ink(opaque, 0, 40, 40);
  // An empty result with ok set means nothing was missed; a failed read differs by its flag and
  // its error text.
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.pixels.empty());
  const PreviewMissedInk gone = find_preview_missed_ink((dir_ / "gone.png").string(), 0, 40, 40);
  EXPECT_FALSE(gone.ok);
  EXPECT_FALSE(gone.error.empty());
}

// A preview samples rows; a PNG damaged behind its last sampled row would
// look sound and fail the RIP later. Every cut gives the same plain cause.
TEST_F(PreviewDecodeTest, APngCutShortAnywhereIsRefusedWithItsCause) {
  PngFixture f;
  f.width = 300;
  f.height = 200;
  f.data = noise_rgba(f.width, f.height, 9);
  const std::string sound = (dir_ / "sound.png").string();
  write_png_fixture(sound, f);
  // The whole file must decode, so that the refusals below can only come from the cut.
  ASSERT_TRUE(decode_preview_raster(sound, 0, 512, 2'000'000, 2048, "thumbnail").ok);
  const auto size = std::filesystem::file_size(sound);
  // The closing IEND chunk of a PNG is 12 bytes long, so the first cut removes just that and
  // leaves all pixel data. A cut of 20 reaches 8 bytes into the chunk before it, and the last one
  // drops half the file.
  for (const std::uint64_t cut : {std::uint64_t{12}, std::uint64_t{20}, size / 2}) {
    const std::string path = (dir_ / ("cut_" + std::to_string(cut) + ".png")).string();
    write_png_fixture(path, f);
    // Takes the length to keep, not the number of bytes to drop.
    truncate_file(path, size - cut);
    const RuntimeThumbnailPreview t = decode_preview_raster(path, 0, 512, 2'000'000, 2048, "thumbnail");
    EXPECT_FALSE(t.ok) << cut;
    EXPECT_FALSE(qtui::preview_image_is_valid(t.image)) << cut;
    EXPECT_EQ(t.error, "damaged PNG: the data ends early") << cut;
  }
}

TEST(PreviewPixelConversion, InksMixOnWhiteAndSpotsTakeTheirColourByNameOrOrdinal) {
  struct Case {
    const char* what;
    std::vector<std::string> extras;
    // In the channel order of ink_meta: cyan, magenta, yellow, black, then the extras.
    std::vector<std::uint8_t> samples;
    std::uint32_t want;  // straight 0xAARRGGBB
  };
  std::vector<std::string> eleven_spots;
  for (int i = 1; i <= 10; ++i) eleven_spots.push_back("Spot " + std::to_string(i));
  // The eleventh place holds a name with the number 12. With ten spots before it, it gets grey.
  eleven_spots.push_back("Spot 12");
  // Four inks and eleven spots make 15 samples, so the last spot is sample 14.
  std::vector<std::uint8_t> eleventh(15, 0);
  eleventh[14] = 255;
  // Inks take light away from white: cyan 128 leaves red at 255 - 128 = 127, or 0x7F. A white
  // channel decides opacity only where there is no ink: white 0 alone is clear, but black over
  // white 0 stays opaque.
  for (const Case& c : std::initializer_list<Case>{
           {"light cyan spot", {"Light Cyan"}, {0, 0, 0, 0, 255}, 0xFF73E6FF},
           {"no white channel: opaque white", {}, {0, 0, 0, 0}, 0xFFFFFFFF},
           {"white at 0: transparent", {"White"}, {0, 0, 0, 0, 0}, 0x00FFFFFF},
           {"white at 255: opaque white", {"White"}, {0, 0, 0, 0, 255}, 0xFFFFFFFF},
           {"ink over white 0 stays opaque", {"White"}, {0, 0, 0, 255, 0}, 0xFF000000},
           {"eleventh spot is grey", eleven_spots, eleventh, 0xFF808080},
           {"fluo red is red", {"Fluo Red"}, {0, 0, 0, 0, 255}, 0xFFFF2323},
           {"first spot without a known name: palette 0", {"Spot 1"}, {0, 0, 0, 0, 255}, 0xFFFF8000},
           {"cyan at half", {}, {128, 0, 0, 0}, 0xFF7FFFFF},
           {"full CMY is black", {}, {255, 255, 255, 0}, 0xFF000000},
       }) {
    const RasterSourceMeta meta = ink_meta(c.extras);
    std::array<std::uint8_t, 4> out{};
    raster_pixel_to_rgba(meta, c.samples.data(), out.data());
    EXPECT_EQ(rgba_word(out), c.want) << c.what;
  }
  // A white-0 pixel packs to the zero word.
  EXPECT_EQ(premultiply_rgba_to_bgra(std::vector<std::uint8_t>{255, 255, 255, 0}, 1, 1),
            std::vector<std::uint32_t>{0x00000000u});
}

TEST(PreviewPixelConversion, ColourSourcesTakeTheirSamplesAndAlphaByRole) {
  RasterSourceMeta rgba;
  rgba.channel_count = 4;
  rgba.has_alpha = true;
  rgba.channels = {channel(ImageChannelRole::none, "Red", 0), channel(ImageChannelRole::none, "Green", 1),
                   channel(ImageChannelRole::none, "Blue", 2), channel(ImageChannelRole::alpha, "Alpha", 3)};
  RasterSourceMeta opaque = rgba;  // an opaque PNG delivers four samples and lists three
  opaque.has_alpha = false;
  opaque.channels.pop_back();
  // This source and the next list no channels, so the sample count decides. One sample is used for
  // all three colours, and 77 gives 0x4D4D4D. Two samples give red 1, green 2 and blue 1 again,
  // and the second is not read as alpha.
  RasterSourceMeta gray;
  gray.channel_count = 1;
  RasterSourceMeta two;
  two.channel_count = 2;
  struct Case {
    // A pointer, so the sources above must live as long as the cases do.
    const RasterSourceMeta* meta;
    std::vector<std::uint8_t> samples;
    std::uint32_t want;
  };
  for (const Case& c : std::initializer_list<Case>{{&rgba, {10, 20, 30, 40}, 0x280A141E},
                                                   {&opaque, {10, 20, 30, 40}, 0xFF0A141E},
                                                   {&gray, {77}, 0xFF4D4D4D},
                                                   {&two, {1, 2}, 0xFF010201}}) {
    std::array<std::uint8_t, 4> out{};
    raster_pixel_to_rgba(*c.meta, c.samples.data(), out.data());
    EXPECT_EQ(rgba_word(out), c.want) << c.meta->channel_count;
  }
  // Case, spaces and hyphens are dropped, so spellings of one ink name compare equal.
  EXPECT_EQ(normalize_channel_name("Light Cyan"), "lightcyan");
  EXPECT_EQ(normalize_channel_name("Lt-Cyan"), "ltcyan");
  // The short form gets the same colour as "Light Cyan" written out.
  EXPECT_EQ(channel_color_for_name(channel(ImageChannelRole::spot, "LC", 0), 4), (std::array<std::uint8_t, 3>{115, 230, 255}));
  // A name without a colour of its own still gets one, chosen by number.
  EXPECT_EQ(channel_color_for_name(channel(ImageChannelRole::spot, "Pantone 877", 3), 3),
            (std::array<std::uint8_t, 3>{255, 35, 35}));
}

TEST_F(PreviewDecodeTest, ReadFailuresAndExceptionsComeBackAsErrorsWithoutAnImage) {
  RasterSourceMeta meta;
  meta.width = 4;
  meta.height = 4;
  meta.channel_count = 3;
  MemoryRasterSource silent(meta);
  silent.fail = true;
  // The source is handed in directly, so the path is only a label here and no such file has to
  // exist.
  RuntimeThumbnailPreview t = decode_preview_from_source(silent, "/in/a.png", 512, 2'000'000, 2048, "thumbnail");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.error, "raster row read failed");
  EXPECT_FALSE(qtui::preview_image_is_valid(t.image));

  MemoryRasterSource said(meta);
  said.fail = true;
  said.fail_text = "TIFF strip 3 is damaged";
  // A cause given by the source comes through word for word; the general text is only for sources
  // that give none.
  EXPECT_EQ(decode_preview_from_source(said, "/in/a.tif", 512, 2'000'000, 2048, "").error, "TIFF strip 3 is damaged");
  MemoryRasterSource shorter(meta);
  shorter.truncate = true;
  // The read itself succeeded, so this error comes from comparing the bytes received with the
  // bytes the rows need.
  EXPECT_EQ(decode_preview_from_source(shorter, "/in/a.png", 512, 2'000'000, 2048, "").error,
            "raster row payload is truncated");
  // Without channels a row has no bytes, and the decoder reports the metadata instead of returning
  // an empty picture.
  RasterSourceMeta empty = meta;
  empty.channel_count = 0;
  MemoryRasterSource hollow(empty);
  EXPECT_EQ(decode_preview_from_source(hollow, "/in/a.png", 512, 2'000'000, 2048, "").error,
            "invalid raster source metadata");

  // Capturing starts only here, so the exact comparison below sees the messages of the one decode
  // that follows.
  LogCapture log;
  const std::string unsupported = (dir_ / "notes.xyz").string();
  // The file is never created: the extension alone leads to the refusal. The last argument is the
  // label that appears in the log message.
  t = decode_preview_raster(unsupported, 0, 4096, 64'000'000, 16384, "detail preview");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.error, "RasterSource: unsupported image extension: " + unsupported);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"ProductGuiRuntimeMain: detail preview decode failed for " +
                                                     unsupported + ": " + t.error});
}

TEST_F(PreviewDecodeTest, CmykTiffWithASpotInkDecodesThroughItsInkNames) {
  TiffFixture f;
  f.width = 3;
  f.height = 2;
  f.photometric = 5;  // separated
  // One name for each of the five samples, in sample order.
  f.samples_per_pixel = 5;
  f.ink_names = {"Cyan", "Magenta", "Yellow", "Black", "Light Cyan"};
  f.pixels.assign(3 * 2 * 5, 0);
  f.pixels[4] = 255;  // the first pixel: only the spot at full
  const std::string path = (dir_ / "spot.tif").string();
  write_tiff_fixture(path, f);
  const RuntimeThumbnailPreview t = decode_preview_raster(path, 0, 512, 2'000'000, 2048, "thumbnail");
  ASSERT_TRUE(t.ok) << t.error;
  ASSERT_EQ(t.image.width, 3);
  // The same colour as the light cyan case of the pixel conversion test, so the ink name has come
  // all the way from the file to the conversion.
  EXPECT_EQ(t.image.words()[0], 0xFF73E6FFu);
  // The next pixel has no ink, and without a white channel that is opaque white.
  EXPECT_EQ(t.image.words()[1], 0xFFFFFFFFu);
}

TEST_F(PreviewDecodeTest, PdfPagesNeverReportSoftAlphaOrABoxAndJpegAndBmpDecode) {
  PdfPageFixture page;
  page.media_box = "[0 0 72 72]";
  // Paints a grey square of 36 x 36 points in a corner of a 72 x 72 page. The other three quarters
  // stay unpainted and make the page transparent.
  page.content = "0.5 g 0 0 36 36 re f\n";
  const auto pdf = write_pdf_page(dir_ / "page.pdf", page);
  const RuntimeThumbnailPreview p = decode_preview_raster(pdf, 0, 512, 2'000'000, 2048, "thumbnail");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.has_transparency);
  EXPECT_FALSE(p.has_soft_alpha);
  EXPECT_EQ(p.soft_alpha_percent, 0.0f);
  EXPECT_EQ(p.content_box, (PixelRect{0, 0, 0, 0}));

  JpegFixture jpeg;
  jpeg.width = 1200;
  jpeg.height = 600;
  jpeg.pixels.assign(1200 * 600 * 3, 90);
  const std::string jpg = (dir_ / "a.jpg").string();
  write_jpeg_fixture(jpg, jpeg);
  const RuntimeThumbnailPreview j = decode_preview_raster(jpg, 0, 512, 2'000'000, 2048, "thumbnail");
  ASSERT_TRUE(j.ok) << j.error;
  // The shorter side sets the scale: 600 to 512 takes 1200 to 1024.
  EXPECT_EQ(std::make_pair(j.image.width, j.image.height), std::make_pair(1024, 512));
  EXPECT_FALSE(j.has_transparency);

  BmpFixture bmp;
  bmp.width = 700;
  bmp.height = 300;
  bmp.data = bmp_rows(bmp, [](std::uint32_t, std::uint32_t) { return 0x204080u; });
  const std::string bmp_path = (dir_ / "a.bmp").string();
  write_bmp_fixture(bmp_path, bmp);
  const RuntimeThumbnailPreview b = decode_preview_raster(bmp_path, 0, 512, 2'000'000, 2048, "thumbnail");
  ASSERT_TRUE(b.ok) << b.error;
  // Within every limit, so the size is kept.
  EXPECT_EQ(std::make_pair(b.image.width, b.image.height), std::make_pair(700, 300));
  EXPECT_EQ(b.image.words()[0], 0xFF204080u);
}

// The four-byte big-endian value after a chunk's type.
std::uint32_t png_chunk_value(const std::string& bytes, const char* type) {
  // A plain search for the four letters, with no walk from chunk to chunk, so it relies on them
  // not turning up earlier in the bytes.
  const auto at = bytes.find(type);
  if (at == std::string::npos || at + 8 > bytes.size()) return 0;
  std::uint32_t v = 0;
  // The cast keeps bytes of 0x80 and above from being sign-extended and spoiling the upper bits.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + 4 + static_cast<std::size_t>(i)]);
  return v;
}

TEST_F(PreviewDecodeTest, PreviewImagesRoundTripThroughPngFiles) {
  qtui::PreviewImage image = make_preview_image(
      std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0xFF102030, 0x80402010, 0, 0xFFFFFFFF}),
      2, 2);
  ASSERT_TRUE(qtui::preview_image_is_valid(image));
  const std::string path = (dir_ / "out.png").string();
  // Filled beforehand to show that a successful write clears an old message.
  std::string error = "stale";
  ASSERT_TRUE(write_preview_image_png(image, path, &error)) << error;
  EXPECT_TRUE(error.empty());
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // 96 / 0.0254 is about 3779.5, stored as 3780 whole pixels per metre.
  EXPECT_EQ(png_chunk_value(bytes, "pHYs"), 3780u);  // resolution 0 is written as 96 dpi

  const qtui::PreviewImage loaded = load_preview_image_file(path);
  ASSERT_TRUE(qtui::preview_image_is_valid(loaded));
  EXPECT_EQ(loaded.reserved_key, path);
  // Only near, because the file holds whole pixels per metre: 3780 * 0.0254 is 96.012.
  EXPECT_NEAR(loaded.dpi, 96.0, 0.1);
  EXPECT_EQ(loaded.reserved_scale, loaded.dpi);
  // The words are premultiplied while a PNG holds straight colour, so the two images are compared
  // as straight RGBA.
  EXPECT_EQ(preview_image_to_rgba(loaded), preview_image_to_rgba(image));
  EXPECT_EQ(copy_preview_pixels(loaded).size(), 4u);

  image.dpi = 300.0;
  ASSERT_TRUE(write_preview_image_png(image, path, &error));
  EXPECT_NEAR(load_preview_image_file(path).dpi, 300.0, 0.1);

  EXPECT_FALSE(write_preview_image_png(qtui::PreviewImage{}, path, &error));
  EXPECT_EQ(error, "preview image is empty");
  EXPECT_FALSE(qtui::preview_image_is_valid(load_preview_image_file((dir_ / "missing.png").string())));
  write_text((dir_ / "broken.png").string(), "not a png");
  // A file that is missing and one that is no PNG end alike, as an image that is not valid; the
  // loader has no error text to ask for.
  EXPECT_FALSE(qtui::preview_image_is_valid(load_preview_image_file((dir_ / "broken.png").string())));
}

TEST(PreviewPixels, CopiesArePackedAndImagesNeedEnoughWords) {
  qtui::PreviewImage padded;
  padded.width = 2;
  padded.height = 2;
  // The stride is in bytes: three words per row for a width of two. The 99s are the padding that a
  // packed copy must leave out.
  padded.stride = 3 * 4;
  padded.pixels = {1, 2, 99, 3, 4, 99};
  EXPECT_EQ(copy_preview_pixels(padded), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(copy_preview_pixels(qtui::PreviewImage{}).empty());
  qtui::PreviewImage templ;
  templ.reserved_key = "/in/a.png";
  // Width, height and stride come from the call, and the key is taken over from the template.
  const qtui::PreviewImage built = scale_preview_image({5, 6, 7, 8, 9, 10}, 3, 2, templ);
  EXPECT_EQ(built.stride, 12);
  EXPECT_EQ(built.reserved_key, "/in/a.png");
  // The samples are held outside the `pixels` vector, so readers have to go through words(), which
  // serves both kinds of image.
  EXPECT_TRUE(built.pixels.empty());
  EXPECT_EQ(built.words().size(), 6u);
  // Three words cannot fill 2 x 2, so the image counts as not valid.
  EXPECT_FALSE(qtui::preview_image_is_valid(scale_preview_image({1, 2, 3}, 2, 2, templ)));
  // A negative width gives a stride of 0 and not a negative one.
  EXPECT_EQ(make_preview_image(nullptr, -1, 4).stride, 0);
}

}  // namespace
}  // namespace qor::test
