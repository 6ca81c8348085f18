/*
 * Tests the TIFF reader from its tags to its pixels, and the parser that recovers transparency
 * from Photoshop's private layer data. A reader is opened on a generated fixture, reports metadata
 * such as resolution and channel roles, and then delivers interleaved 8-bit rows. Layouts it
 * cannot handle are refused when the metadata is read, not when the file is opened. The layer
 * tests feed synthetic blocks to the parser directly or through an open reader, and compare the
 * result with RGBA built from the same planes.
 */
#include "imaging/tiff/internal/photoshop_tiff_layers.h"
#include "imaging/tiff/tiff_reader.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>

namespace qor {
namespace {

using test::TiffFixture;

std::string write(const TiffFixture& f, const char* name = "t.tif") {
  auto path = (test::make_temp_dir("tiff") / name).string();
  test::write_tiff_fixture(path, f);
  return path;
}

// Returns the metadata by value, so it stays usable after the local reader is gone.
TiffMeta tiff_meta_of(const TiffFixture& f) {
  TiffReader r;
  r.open(write(f));
  return r.meta();
}

std::vector<std::string> names(const TiffMeta& m) {
  std::vector<std::string> out;
  for (const auto& c : m.channels) out.push_back(c.name);
  return out;
}

// Gives the roles as plain integers so that a whole list can be compared and printed in one
// expectation.
std::vector<int> roles(const TiffMeta& m) {
  std::vector<int> out;
  for (const auto& c : m.channels) out.push_back(static_cast<int>(c.role));
  return out;
}

TEST(TiffReader, ResolutionNormalisation) {
  struct Case {
    std::optional<float> x, y;
    std::optional<std::uint16_t> unit;
    float dpi_x, dpi_y;
  };
  // A missing axis copies the other one, and 300 stands in when both are missing. Centimetre
  // values are multiplied by 2.54, so 118.11 becomes 299.9994. With no unit the numbers are taken
  // as dots per inch.
  const Case cases[] = {
      {{}, {}, {}, 300.0f, 300.0f},
      {150.0f, {}, RESUNIT_INCH, 150.0f, 150.0f},
      {118.11f, 118.11f, RESUNIT_CENTIMETER, 300.0f, 300.0f},
      {{}, 72.0f, RESUNIT_INCH, 72.0f, 72.0f},
      {200.0f, 100.0f, RESUNIT_NONE, 200.0f, 100.0f},
  };
  for (const auto& c : cases) {
    TiffFixture f;
    f.x_resolution = c.x;
    f.y_resolution = c.y;
    f.resolution_unit = c.unit;
    const auto m = tiff_meta_of(f);
    // The tolerance absorbs the centimetre conversion, which misses 300 by about 0.0006.
    EXPECT_NEAR(m.dpi_x, c.dpi_x, 0.01f);
    EXPECT_NEAR(m.dpi_y, c.dpi_y, 0.01f);
  }
}

TEST(TiffReader, RefusedLayouts) {
  struct Case {
    const char* name;
    TiffFixture f;
    const char* message;
  };
  std::vector<Case> cases;
  {
    TiffFixture f;
    f.bits_per_sample = 16;
    cases.push_back({"16-bit", f, "TiffReader: unsupported TIFF bits-per-sample=16. Only 8-bit TIFF is supported."});
  }
  {
    TiffFixture f;
    f.planar = 2;
    cases.push_back({"planar", f,
                     "TiffReader: unsupported TIFF planar configuration (PLANARCONFIG_SEPARATE). Only interleaved "
                     "PLANARCONFIG_CONTIG is supported."});
  }
  {
    TiffFixture f;
    f.sample_format = 3;
    cases.push_back(
        {"float", f, "TiffReader: unsupported TIFF sample format=3. Only unsigned integer 8-bit samples are supported."});
  }
  {
    TiffFixture f;
    f.photometric = PHOTOMETRIC_YCBCR;
    cases.push_back({"ycbcr", f, "TiffReader: unsupported TIFF photometric=6"});
  }
  {
    // The fixture's three samples are one short of the four inks that separated data needs.
    TiffFixture f;
    f.photometric = PHOTOMETRIC_SEPARATED;
    cases.push_back({"cmy", f, "TiffReader: unsupported TIFF samples-per-pixel=3. Expected at least 4 channels (CMYK)."});
  }
  for (const auto& c : cases) {
    TiffReader r;
    // Opening is outside the try block because it must succeed for each of these files; the
    // refusal comes from meta().
    r.open(write(c.f));
    try {
      r.meta();
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

// Samples without a declared type are read like unsigned bytes, unlike the float format refused
// above.
TEST(TiffReader, SampleFormatVoidIsAccepted) {
  TiffFixture f;
  f.sample_format = 4;
  EXPECT_EQ(tiff_meta_of(f).samples_per_pixel, 3);
}

TEST(TiffReader, OpenAndCallOrderErrors) {
  TiffReader r;
  // Calling in the wrong order is a logic_error, while a file that cannot be opened is a
  // runtime_error, so callers can tell misuse from bad input.
  EXPECT_THROW(r.read_meta(), std::logic_error);
  const std::string missing = (test::make_temp_dir("tiff") / "none.tif").string();
  try {
    r.open(missing);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "TiffReader: cannot open '" + missing + "'");
  }
}

TEST(TiffReader, SeparatedChannelRoles) {
  // These numbers mirror the channel role enumeration and have to follow it if it is reordered.
  const int cyan = 0, magenta = 1, yellow = 2, black = 3, white = 4, spot = 5;
  {
    TiffFixture f;
    f.photometric = PHOTOMETRIC_SEPARATED;
    // A single extra channel beyond the four inks is taken as white, and no inversion is flagged.
    f.samples_per_pixel = 5;
    f.extra_samples = {0};
    const auto m = tiff_meta_of(f);
    EXPECT_EQ(names(m), (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black", "White"}));
    EXPECT_EQ(roles(m), (std::vector<int>{cyan, magenta, yellow, black, white}));
    EXPECT_FALSE(m.spot_channels_inverted);
  }
  {
    test::LogCapture log;
    TiffFixture f;
    f.photometric = PHOTOMETRIC_SEPARATED;
    // No tag describes samples 4 and 5, so they become numbered spots and the guess is logged.
    f.samples_per_pixel = 6;
    const auto m = tiff_meta_of(f);
    EXPECT_EQ(names(m), (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black", "Spot_0", "Spot_1"}));
    EXPECT_EQ(m.channels[5].sample_index, 5);
    EXPECT_EQ(log.count("[WARN ] No InkNames / ExtraSamples tags. Treating 2 extra channel(s) as spot."), 1u);
  }
  {
    TiffFixture f;
    f.photometric = PHOTOMETRIC_SEPARATED;
    // Nine samples leave five extras: the first four become spots and the last one becomes white.
    f.samples_per_pixel = 9;
    f.extra_samples = {0, 0, 0, 0, 0};
    const auto m = tiff_meta_of(f);
    EXPECT_EQ(roles(m), (std::vector<int>{cyan, magenta, yellow, black, spot, spot, spot, spot, white}));
    EXPECT_EQ(m.channels[8].name, "White");
    EXPECT_TRUE(m.spot_channels_inverted);
  }
  {
    TiffFixture f;
    f.photometric = PHOTOMETRIC_SEPARATED;
    f.samples_per_pixel = 5;
    // Here the ink name marks the channel as white, and the name is kept as written instead of
    // being replaced by the default.
    f.ink_names = {"Cyan", "Magenta", "Yellow", "Black", "Spot White"};
    const auto m = tiff_meta_of(f);
    ASSERT_EQ(m.channels.size(), 5u);
    EXPECT_EQ(m.channels[4].name, "Spot White");
    EXPECT_EQ(static_cast<int>(m.channels[4].role), white);
  }
  {
    // Photoshop names the extra channels; unspecified extras are inverted spots.
    TiffFixture f;
    f.photometric = PHOTOMETRIC_SEPARATED;
    f.samples_per_pixel = 6;
    f.extra_samples = {0, 0};
    // The names are assigned in stored order after the four inks, so Gold goes to sample 4 and
    // Silver to sample 5.
    f.photoshop_resources = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"Gold", "Silver"}));
    const auto m = tiff_meta_of(f);
    EXPECT_EQ(names(m), (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black", "Gold", "Silver"}));
    EXPECT_TRUE(m.spot_channels_inverted);
  }
}

TEST(TiffReader, RgbExtraSampleRoles) {
  TiffFixture f;
  f.samples_per_pixel = 4;
  f.extra_samples = {0};
  // One unspecified extra beside RGB is read as white ink as long as no Photoshop data is present.
  auto m = tiff_meta_of(f);
  EXPECT_EQ(m.channels.back().name, "White");
  // The block carries only zero bytes, yet its presence turns the same extra channel from white
  // into alpha.
  f.photoshop_resources = test::photoshop_resource_block(1005, std::vector<std::uint8_t>(16, 0));
  m = tiff_meta_of(f);
  EXPECT_EQ(m.channels.back().name, "Alpha(Photoshop)");
  EXPECT_EQ(m.channels.back().role, ImageChannelRole::alpha);
  f.photoshop_resources.clear();
  // An explicit alpha type in the tag settles the role without Photoshop data, so the resources
  // are cleared first.
  f.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  EXPECT_EQ(tiff_meta_of(f).channels.back().name, "Alpha(unassoc)");
}

TEST(TiffReader, WhiteInkNames) {
  // Matching ignores case. A lone W counts only as the whole name, which is why "ww" is refused
  // below.
  for (const char* n : {"W", "White", "Spot White", "WHT_1", "w"}) EXPECT_TRUE(is_white_ink_name(n)) << n;
  for (const char* n : {"Gold", "Wh", "ww", ""}) EXPECT_FALSE(is_white_ink_name(n)) << n;
}

TEST(TiffReader, StripsTilesAndBigTiffGiveTheSameBands) {
  TiffFixture f;
  // The sizes are chosen to leave remainders: 41 rows at 7 per strip end in a strip of 6, and 53
  // columns do not fill whole tiles, whose sides are multiples of 16. Padding at the edges must
  // not reach the output.
  f.width = 53;
  f.height = 41;
  f.photometric = PHOTOMETRIC_SEPARATED;
  f.samples_per_pixel = 10;
  f.extra_samples = std::vector<std::uint16_t>(6, 0);
  f.rows_per_strip = 7;
  // Taken before the layout is changed, since strips, tiles and compression must not affect the
  // pixels.
  const auto expected = test::tiff_fixture_pattern(f);
  const std::string stripped = write(f, "s.tif");
  // The settings add up: the third file is tiled as well as BigTIFF and deflated.
  f.tiled = true;
  const std::string tiled = write(f, "t.tif");
  f.bigtiff = true;
  f.compression = COMPRESSION_ADOBE_DEFLATE;
  const std::string big = write(f, "b.tif");

  TiffReader a, b, c;
  a.open(stripped);
  b.open(tiled);
  c.open(big);
  EXPECT_FALSE(a.meta().is_bigtiff);
  EXPECT_TRUE(c.meta().is_bigtiff);
  // The reader returns the extra samples as stored. Turning inverted spots into amounts is left to
  // its users.
  EXPECT_EQ(a.read_all(), expected);
  // The fixed seed gives the same sequence of bands in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::size_t row_bytes = 53 * 10;
  for (int i = 0; i < 30; ++i) {
    const std::uint32_t first = rng() % 41;
    // Keeps the band inside the image: a start at row 40 leaves a count of 1.
    const std::uint32_t count = 1 + rng() % (41 - first);
    const auto band = a.read_rows(first, count);
    ASSERT_EQ(band.size(), count * row_bytes);
    EXPECT_TRUE(std::equal(band.begin(), band.end(), expected.begin() + first * row_bytes));
    EXPECT_EQ(b.read_rows(first, count), band) << first << "+" << count;
    EXPECT_EQ(c.read_rows(first, count), band) << first << "+" << count;
  }
}

TEST(TiffReader, RowRangeChecks) {
  TiffFixture f;
  f.height = 5;
  TiffReader r;
  r.open(write(f));
  const auto all = r.read_all();
  // The last row is 4 pixels of 3 samples, hence the final 12 bytes.
  EXPECT_EQ(r.read_rows(4, 1), std::vector<std::uint8_t>(all.end() - 12, all.end()));
  // An empty range may start just past the last row; one row from there is out of bounds.
  EXPECT_TRUE(r.read_rows(5, 0).empty());
  for (auto [first, count] : {std::pair{5u, 1u}, std::pair{0u, 6u}}) {
    try {
      r.read_rows(first, count);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "TiffReader: row-range request is out of bounds");
    }
  }
}

TEST(TiffReader, MinIsWhiteGrayInvertsGrayOnly) {
  TiffFixture f;
  f.photometric = PHOTOMETRIC_MINISWHITE;
  f.samples_per_pixel = 2;
  f.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
  const auto stored = test::tiff_fixture_pattern(f);
  TiffReader r;
  r.open(write(f));
  const auto m = r.meta();
  // Gray files set is_rgb too, so code that needs to tell them apart has to test is_grayscale.
  EXPECT_TRUE(m.is_grayscale && m.min_is_white && m.is_rgb);
  EXPECT_EQ(names(m), (std::vector<std::string>{"Gray(min-is-white)", "Alpha(assoc)"}));
  const auto px = r.read_all();
  for (std::size_t i = 0; i < px.size(); i += 2) {
    // The reader itself turns the gray sample round so that higher means lighter, and leaves alpha
    // alone.
    EXPECT_EQ(px[i], 255 - stored[i]);
    EXPECT_EQ(px[i + 1], stored[i + 1]);
  }
}

TEST(TiffReader, CloseResetsAndMayRepeat) {
  TiffReader r;
  r.open(write(TiffFixture{}));
  EXPECT_EQ(r.meta().width, 4u);
  r.close();
  r.close();
  // Closing drops the metadata already read, so the reader acts as if it had never been opened.
  EXPECT_THROW(r.meta(), std::logic_error);
}

// --- Photoshop layer data ---------------------------------------------------

std::vector<std::uint8_t> plane(std::uint32_t w, std::uint32_t h, int seed) {
  std::vector<std::uint8_t> p(std::size_t(w) * h);
  // The first half is one long run and the rest changes with each byte, so run-length coding meets
  // both repeats and literals. Values wrap to a byte: the seed of -30 is stored as 226.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i < p.size() / 2 ? seed : seed * 3 + i);
  return p;
}

test::PsLayerFixture layer(std::uint32_t w, std::uint32_t h) {
  test::PsLayerFixture l;
  l.width = w;
  l.height = h;
  // The transparency channel, id -1, comes first, and each channel gets its own seed. Compression
  // 1 is the run-length form.
  for (int id : {-1, 0, 1, 2}) l.channels.push_back({static_cast<std::int16_t>(id), 1, plane(w, h, 10 + id * 40)});
  return l;
}

std::vector<std::uint8_t> expected_rgba(const test::PsLayerFixture& l) {
  std::vector<std::uint8_t> out;
  const std::size_t n = std::size_t(l.width) * l.height;
  for (std::size_t i = 0; i < n; ++i) {
    // Looks planes up by id to put them in red, green, blue, transparency order, whatever order
    // they are stored in. A missing id adds nothing, so the result would come out short.
    for (int id : {0, 1, 2, -1})
      for (const auto& c : l.channels)
        if (c.id == id) out.push_back(c.plane[i]);
  }
  return out;
}

TEST(PhotoshopTiffLayers, RestoresTransparencyAndLogs) {
  const auto l = layer(9, 6);
  TiffFixture f;
  f.width = 9;
  f.height = 6;
  f.image_source_data = test::photoshop_layer_data(l);
  const std::string path = write(f);
  test::LogCapture log;
  TiffReader r;
  r.open(path);
  std::vector<std::uint8_t> rgba;
  ASSERT_TRUE(r.restore_photoshop_layer_transparency(r.meta(), rgba));
  EXPECT_EQ(rgba, expected_rgba(l));
  // Logged once, after the restore has succeeded, with the path of the open file.
  EXPECT_EQ(log.count("[INFO ] Photoshop TIFF layer transparency restored from private tag 37724: " + path), 1u);
}

TEST(PhotoshopTiffLayers, ByteOrderWidthAndRawVariants) {
  struct Variant {
    bool little, wide;
    std::uint16_t compression;
  };
  // Four of the eight combinations are enough for both byte orders and both widths to meet
  // run-length and raw planes.
  for (auto v : {Variant{true, false, 1}, Variant{false, true, 1}, Variant{true, true, 0}, Variant{false, false, 0}}) {
    auto l = layer(5, 3);
    l.little_endian = v.little;
    l.wide = v.wide;
    for (auto& c : l.channels) c.compression = v.compression;
    // The parser is called directly, so only the page size has to be filled in to match the layer.
    TiffMeta m;
    m.width = 5;
    m.height = 3;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(parse_photoshop_tiff_layers(test::photoshop_layer_data(l), m, out)) << v.little << v.wide;
    EXPECT_EQ(out, expected_rgba(l));
  }
}

TEST(PhotoshopTiffLayers, RefusesWhatItCannotRebuild) {
  TiffMeta m;
  m.width = 6;
  m.height = 4;
  std::vector<std::pair<const char*, test::PsLayerFixture>> cases;
  auto add = [&](const char* name, auto change) {
    auto l = layer(6, 4);
    change(l);
    cases.emplace_back(name, l);
  };
  // One step below full opacity is already refused, since the plane values alone would no longer
  // give the visible result.
  add("opacity 254", [](auto& l) { l.opacity = 254; });
  add("multiply", [](auto& l) { l.blend_key = "mul "; });
  add("two layers", [](auto& l) { l.layer_count = 2; });
  // The layer's right edge ends one column short of the 6-pixel page.
  add("smaller layer", [](auto& l) { l.right = 5; });
  add("zip", [](auto& l) { l.channels[1].compression = 2; });
  // The first channel is id -1, so this leaves the three colours without transparency.
  add("no transparency", [](auto& l) { l.channels.erase(l.channels.begin()); });
  for (const auto& [name, l] : cases) {
    // The old content shows that a refused block leaves the output untouched.
    std::vector<std::uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(parse_photoshop_tiff_layers(test::photoshop_layer_data(l), m, out)) << name;
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3})) << name;
  }
  // Cut-off values never read past their end.
  const auto good = test::photoshop_layer_data(layer(6, 4));
  // Begins with an empty block and stops before the full length, which would parse. Each prefix is
  // its own vector, so it holds nothing beyond the cut.
  for (std::size_t n = 0; n < good.size(); n += 3) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + n), out;
    EXPECT_FALSE(parse_photoshop_tiff_layers(cut, m, out)) << n;
  }
}

TEST(PhotoshopTiffLayers, OnlyPlainRgbFilesAreExamined) {
  TiffFixture f;
  // The layer block fits the page and is well formed, so the refusal comes from the file's own
  // fourth channel, not from the data.
  f.samples_per_pixel = 4;
  f.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  f.image_source_data = test::photoshop_layer_data(layer(4, 4));
  TiffReader r;
  r.open(write(f));
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(r.restore_photoshop_layer_transparency(r.meta(), out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qor
