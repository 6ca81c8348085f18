/*
 * Pins down how Photoshop documents become interleaved ink samples plus metadata. Fixtures are
 * built in memory, saved to a temporary file and loaded; the file stores one plane after another
 * while the result is interleaved, so the comparisons swap the two indices. Loading goes on to the
 * merged image, whereas probing stops at the metadata, and the two put different prefixes on their
 * errors. The row unpacker and the name parsers are also called directly on small byte arrays.
 */
#include "imaging/psd/internal/psd_reader.h"

#include "support/psd_fixtures.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace qor {
namespace {

using test::PsdFixture;

std::string write_psd(const PsdFixture& f, const char* name = "a.psd") {
  auto path = (test::make_temp_dir("psd") / name).string();
  test::write_psd_fixture(path, f);
  return path;
}

// Yields "accepted" when the load succeeds, so a missing refusal fails as a text mismatch.
std::string psd_load_error(const std::string& path) {
  try {
    load_psd_image_file(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "accepted";
}

TEST(PsdReader, CmykWithUnicodeNameAndInvertedInk) {
  PsdFixture f;
  f.resources = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"Gold"}));
  const auto stored = test::psd_fixture_planes(f);
  const auto img = load_psd_image_file(write_psd(f));
  ASSERT_EQ(img.meta.channels.size(), 5u);
  EXPECT_EQ(img.meta.channels[4].name, "Gold");
  EXPECT_EQ(img.meta.channels[4].role, ImageChannelRole::spot);
  EXPECT_EQ(img.meta.channels[0].name, "Cyan");
  EXPECT_EQ(img.meta.dpi_x, 300.0f);
  EXPECT_EQ(img.meta.dpi_y, 300.0f);
  EXPECT_EQ(img.meta.resolution_unit, 2);
  EXPECT_FALSE(img.meta.is_bigtiff);
  ASSERT_EQ(img.pixels.size(), 4u * 3 * 5);
  // Photoshop stores ink upside down, 0 meaning full coverage, so a stored 0 has to load as 255.
  // Sample c of pixel i comes from plane c at position i.
  for (std::size_t i = 0; i < 12; ++i)
    for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(img.pixels[i * 5 + c], 255 - stored[c][i]);

  f.resources.clear();
  EXPECT_EQ(probe_psd_metadata(write_psd(f)).channels[4].name, "Spot 1");
}

TEST(PsdReader, NineChannelPsbWithPackBitsKeepsWhiteAsStored) {
  PsdFixture f;
  f.version = 2;
  f.channels = 9;
  f.color_mode = 7;
  f.width = 37;
  f.height = 5;
  f.compression = 1;
  // A vertical resolution of 0 is unusable, and the reader is expected to use the horizontal 150
  // for both axes.
  f.resources = test::psd_resolution_resource(150.0, 0.0);
  const auto stored = test::psd_fixture_planes(f);
  const auto img = load_psd_image_file(write_psd(f, "a.psb"));
  EXPECT_TRUE(img.meta.is_bigtiff);
  EXPECT_EQ(img.meta.channels[8].role, ImageChannelRole::white);
  EXPECT_EQ(img.meta.channels[8].name, "White");
  EXPECT_EQ(img.meta.channels[7].name, "Spot 4");
  EXPECT_EQ(img.meta.dpi_x, 150.0f);
  EXPECT_EQ(img.meta.dpi_y, 150.0f);
  const std::size_t n = 37 * 5;
  for (std::size_t i = 0; i < n; ++i) {
    // White, the ninth channel, is exempt from the inversion that channel 2 still gets.
    EXPECT_EQ(img.pixels[i * 9 + 8], stored[8][i]);
    EXPECT_EQ(img.pixels[i * 9 + 2], 255 - stored[2][i]);
  }
}

TEST(PsdReader, Refusals) {
  struct Case {
    const char* name;
    PsdFixture f;
    std::string inner;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, std::string inner) {
    PsdFixture f;
    change(f);
    cases.push_back({name, f, std::move(inner)});
  };
  add("rgb", [](auto& f) { f.color_mode = 3; f.channels = 4; },
      "unsupported Photoshop color mode 3 (only CMYK and Multichannel are supported)");
  add("gray", [](auto& f) { f.color_mode = 1; }, "unsupported Photoshop color mode 1 (only CMYK and Multichannel are supported)");
  add("16-bit", [](auto& f) { f.depth = 16; }, "unsupported Photoshop bit depth 16 (only 8-bit is supported)");
  add("3 channels", [](auto& f) { f.channels = 3; }, "unsupported Photoshop channel count 3");
  add("zip", [](auto& f) { f.compression = 2; }, "Photoshop ZIP-compressed image data is not supported yet");
  add("version 3", [](auto& f) { f.version = 3; }, "unsupported Photoshop file version 3");
  for (const auto& c : cases) {
    const std::string path = write_psd(c.f);
    EXPECT_EQ(psd_load_error(path), "PsdReader: failed to read Photoshop file '" + path + "': " + c.inner) << c.name;
  }
  // The merged image is not examined by the metadata probe.
  PsdFixture zip;
  zip.compression = 2;
  EXPECT_EQ(probe_psd_metadata(write_psd(zip)).samples_per_pixel, 5);

  const std::string other = (test::make_temp_dir("psd") / "x.psd").string();
  std::ofstream(other) << "GIF89a..........................";
  try {
    probe_psd_metadata(other);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "PsdReader: failed to read Photoshop metadata '" + other + "': not a Photoshop PSD/PSB file");
  }
}

TEST(PsdReader, TruncatedFilesFailCleanly) {
  PsdFixture f;
  f.compression = 1;
  f.resources = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"Gold"}));
  const auto bytes = test::build_psd(f);
  const auto path = (test::make_temp_dir("psd") / "cut.psd").string();
  // Tries each proper prefix, from an empty file up to one byte short of complete. The temporary
  // stream closes at the end of its statement, so the bytes are in the file before the load.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
    const std::string err = psd_load_error(path);
    EXPECT_NE(err, "accepted") << n;
    EXPECT_EQ(err.rfind("PsdReader: failed to read Photoshop file '", 0), 0u) << err;
  }
  // Signature, version and reserved bytes fill 12 bytes; the two-byte channel count starts there
  // and is cut in half.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), 13);
  EXPECT_EQ(psd_load_error(path), "PsdReader: failed to read Photoshop file '" + path +
                                  "': truncated PSD while reading PSD channel count");
}

// A layered PSB of many gigabytes must probe without reading its layers.
TEST(PsdReader, ProbeSeeksPastAHugeLayerSection) {
  PsdFixture f;
  f.version = 2;
  f.resources = test::psd_resolution_resource(200.0, 100.0);
  auto bytes = test::build_psd(f);
  // The layer section length follows the 26-byte header, an empty color mode section (just its
  // 4-byte length), and the image resources with their own 4-byte length.
  const std::size_t layer_size_at = 26 + 4 + 4 + f.resources.size();
  const std::uint64_t huge = 6ULL << 30;
  // PSB widens this length to 8 big-endian bytes. 6 GiB does not fit in 32 bits, so a reader that
  // narrows the value fails here.
  for (int i = 0; i < 8; ++i) bytes[layer_size_at + i] = static_cast<std::uint8_t>(huge >> (8 * (7 - i)));
  const auto path = (test::make_temp_dir("psd") / "huge.psb").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(layer_size_at + 8));
  }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(layer_size_at + 8 + huge)), 0);  // sparse
  const auto m = probe_psd_metadata(path);
  EXPECT_EQ(m.width, 4u);
  EXPECT_EQ(m.dpi_x, 200.0f);
  EXPECT_EQ(m.dpi_y, 100.0f);
  // Loading skips the same section and finds the file at its end, where the compression field
  // would begin. The wording shows that the seek landed on the right offset.
  EXPECT_EQ(psd_load_error(path),
            "PsdReader: failed to read Photoshop file '" + path + "': truncated PSD while reading image compression");
  std::filesystem::remove(path);
}

TEST(PsdReader, RleRows) {
  const std::uint8_t literal[] = {2, 'a', 'b', 'c'};
  // 0xFE is -2 as a signed count and repeats the next byte 1 - (-2) = 3 times, 0x80 does nothing,
  // and 0 copies one byte: 3 + 1 = 4. The literal count 2 above copies 3.
  const std::uint8_t repeat[] = {0xFE, 'z', 0x80, 0, 'q'};
  EXPECT_EQ(unpack_psd_rle_row(literal, 4, 3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(unpack_psd_rle_row(repeat, 5, 4), (std::vector<std::uint8_t>{'z', 'z', 'z', 'q'}));
  struct Case {
    std::vector<std::uint8_t> row;
    std::uint32_t width;
    const char* message;
  };
  // The first two produce 3 bytes for a width of 2, the next two ask for more input than is left,
  // and the last ends after 1 of 2 bytes.
  const Case cases[] = {
      {{2, 'a', 'b', 'c'}, 2, "RLE literal row exceeds expected width"},
      {{0xFE, 'z'}, 2, "RLE repeat row exceeds expected width"},
      {{3, 'a'}, 4, "RLE literal row overrun"},
      {{0xFE}, 3, "RLE repeat row overrun"},
      {{0, 'a'}, 2, "RLE row did not decode to expected width"},
  };
  for (const auto& c : cases) {
    try {
      unpack_psd_rle_row(c.row.data(), c.row.size(), c.width);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PsdReader, ChannelNamesAndAlphaNameResources) {
  // Six names for six channels are matched position by position, while the two names below go to
  // the two extra channels. The process inks keep their standard names either way, and an empty
  // entry takes the generated one.
  EXPECT_EQ(default_psd_channel_names(6, {"a", "b", "c", "d", "", "Six"}),
            (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black", "Spot 1", "Six"}));
  EXPECT_EQ(default_psd_channel_names(6, {"", "Gold"}),
            (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black", "Spot 1", "Gold"}));
  // Length-prefixed names: the zero length is skipped, and the final 9 claims more bytes than
  // remain, so that name is dropped without an error.
  const std::uint8_t pascal[] = {4, 'G', 'o', 'l', 'd', 0, 3, 'R', 'e', 'd', 9, 'x'};
  EXPECT_EQ(read_psd_alpha_names(pascal, sizeof pascal), (std::vector<std::string>{"Gold", "Red"}));
  // Counted names with and without a NUL after them, and a non-ASCII unit.
  const std::vector<std::uint8_t> unicode = {0, 0, 0, 2, 0, 'A', 0x04, 0x10, 0, 0, 0, 0, 0, 1, 0, 'B'};
  // The first count of 2 covers 'A' and the unit 0x0410, which becomes '?'; the zero unit that
  // follows is skipped, and 'B' ends the data with no terminator.
  EXPECT_EQ(read_psd_unicode_alpha_names(unicode.data(), unicode.size()), (std::vector<std::string>{"A?", "B"}));
  // Resource 1006 carries the older byte-string names. With both present, the Unicode list
  // replaces them rather than adding to them.
  auto res = test::photoshop_resource_block(1006, {4, 'O', 'l', 'd', '1'});
  auto more = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"New"}));
  res.insert(res.end(), more.begin(), more.end());
  EXPECT_EQ(parse_psd_image_resources(res.data(), res.size()).names, (std::vector<std::string>{"New"}));
}

}  // namespace
}  // namespace qor
