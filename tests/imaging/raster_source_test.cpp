/*
 * Tests the row and region reading interface for raster files at three levels. FakeSource, whose
 * rows carry their own index, runs the shared argument checks and counters without a decoder; the
 * factory tests cover how a path's extension selects an implementation; the PNG tests read real
 * files and compare the rows with the pixels that went into them. The order of reads matters for
 * PNG, which decodes forwards: the strategy text and the counters reveal whether the source had to
 * reopen the file or decode the whole image. After a failed read, a source is expected to work
 * again once the file is sound.
 */
#include "imaging/png/png_io.h"
#include "imaging/raster_source.h"
#include "imaging/internal/raster_source_common.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qor {
namespace {

using test::PngColor;
using test::PngFixture;

// A source with fixed metadata whose rows hold their own row index, to test
// the checks that every implementation shares.
class FakeSource final : public RasterSource {
 public:
  explicit FakeSource(RasterSourceMeta m) : meta_(std::move(m)) {}
  const RasterSourceMeta& meta() const override { return meta_; }
  bool native_row_reads() const override { return true; }
  std::string read_strategy() const override { return "fake"; }
  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    // A returned value means the request is already settled, either trivially true or refused;
    // only an empty result lets the rows be produced.
    if (auto d = begin_raster_row_read(meta_, stats_, first, count, out, error)) return *d;
    const std::size_t stride = std::size_t{meta_.width} * meta_.channel_count;
    out.resize(stride * count);
    for (std::uint32_t r = 0; r < count; ++r) {
      for (std::size_t i = 0; i < stride; ++i) out[r * stride + i] = static_cast<std::uint8_t>(first + r);
    }
    return true;
  }
  bool read_region(const RasterRegion& r, std::vector<std::uint8_t>& out, std::string* error) override {
    // Passing *this lets the helper call read_rows above, so a valid, non-empty region adds to
    // both the region and the row counter.
    return read_region_through_rows(*this, stats_, r, out, error);
  }
  RasterSourceReadStats read_stats() const override { return stats_; }

 private:
  RasterSourceMeta meta_;
  RasterSourceReadStats stats_;
};

RasterSourceMeta meta_of(std::uint32_t w, std::uint32_t h) {
  RasterSourceMeta m;
  m.width = w;
  m.height = h;
  m.channel_count = 2;
  return m;
}

TEST(RasterSourceChecks, RowRanges) {
  FakeSource empty(RasterSourceMeta{});
  // Starts out dirty so that the test sees both the buffer and the message being cleared by a
  // successful read.
  std::vector<std::uint8_t> out{1, 2, 3};
  std::string err = "stale";
  // A count of zero succeeds even though the metadata is empty and the row is far out of range.
  EXPECT_TRUE(empty.read_rows(1000000, 0, out, &err));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
  EXPECT_FALSE(empty.read_rows(0, 1, out, &err));
  EXPECT_EQ(err, "raster source has empty metadata");

  FakeSource src(meta_of(3, 10));
  EXPECT_TRUE(src.read_rows(9, 1, out, &err));
  EXPECT_EQ(out.size(), 6u);
  EXPECT_FALSE(src.read_rows(10, 1, out, &err));
  EXPECT_EQ(err, "requested row range is out of bounds");
  EXPECT_FALSE(src.read_rows(0, 11, out, nullptr));
  // Counts calls, not successes: one read passed and two were refused.
  EXPECT_EQ(src.read_stats().row_reads, 3u);
}

TEST(RasterSourceChecks, RegionsCropColumnsAndCountReads) {
  FakeSource src(meta_of(4, 5));
  std::vector<std::uint8_t> out{9};
  std::string err;
  // Zero width makes the region empty, and that is settled before its position can be refused.
  EXPECT_TRUE(src.read_region({100, 100, 0, 3}, out, &err));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(src.read_region({1, 3, 3, 2}, out, &err));  // reaches the right and bottom edges
  // Three columns of two channels give 6 bytes per row, valued 3 and then 4.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4}));
  EXPECT_FALSE(src.read_region({1, 3, 4, 2}, out, &err));
  EXPECT_EQ(err, "requested region is out of bounds");
  EXPECT_FALSE(src.read_region({0, 3, 4, 3}, out, &err));
  const auto stats = src.read_stats();
  EXPECT_EQ(stats.region_reads, 4u);
  EXPECT_EQ(stats.row_reads, 1u);  // only the region that passed its checks read rows
}

TEST(RasterSourceFactory, ExtensionChoosesOrRefuses) {
  EXPECT_EQ(raster_source_extension("/x/A.PnG"), "png");
  // The search for the last dot covers the whole path, so a dot in a directory name yields
  // "old/image". That matches no format and is refused like a missing extension.
  EXPECT_EQ(raster_source_extension("/tmp/work.old/image"), "old/image");
  EXPECT_EQ(raster_source_extension("/tmp/file."), "");
  for (const char* path : {"/tmp/work.old/image", "/tmp/noext", "/tmp/file.", "/tmp/a.gif"}) {
    try {
      open_raster_source({path, 0});
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("RasterSource: unsupported image extension: ") + path);
    }
  }
  try {
    // Reaching libpng's message shows that the upper-case extension was accepted; the missing file
    // is reported there, not by the factory.
    open_raster_source({"/nonexistent/dir/a.PNG", 0});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "libpng cannot open: /nonexistent/dir/a.PNG");
  }
  // JPEG, BMP and WebP go to the WIC source, whose probe fails on a missing file.
  for (const char* path : {"/nonexistent/a.jpg", "/nonexistent/a.JPEG", "/nonexistent/a.bmp", "/nonexistent/a.webp"}) {
    try {
      open_raster_source({path, 0});
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("WIC cannot open: ") + path);
    }
  }
}

class PngRowSource : public ::testing::Test {
 protected:
  std::string write_noise(std::uint32_t w, std::uint32_t h, const char* name, bool interlaced = false) {
    PngFixture f;
    f.width = w;
    f.height = h;
    f.color = PngColor::rgba;
    f.interlaced = interlaced;
    // Called again with the same size, noise_rgba gives the same bytes, and the tests use that to
    // rebuild the expected picture.
    f.data = test::noise_rgba(w, h);
    const std::string path = (dir_ / name).string();
    test::write_png_fixture(path, f);
    return path;
  }
  std::filesystem::path dir_ = test::make_temp_dir("png_rows");
};

TEST_F(PngRowSource, ForwardBandsThenReopenOnBackwardRead) {
  const std::string path = write_noise(16, 300, "noise.png");
  const auto expected = test::noise_rgba(16, 300);
  auto src = open_raster_source({path, 0});
  const auto& m = src->meta();
  EXPECT_EQ(m.kind, ImageSourceKind::decoded_raster);
  EXPECT_EQ(m.channel_count, 4);
  EXPECT_TRUE(m.has_alpha);
  ASSERT_EQ(m.channels.size(), 4u);
  EXPECT_EQ(m.channels[3].name, "Alpha");
  EXPECT_EQ(m.file_name, "noise.png");
  EXPECT_TRUE(src->native_row_reads());

  const std::size_t stride = 16 * 4;
  std::vector<std::uint8_t> out;
  std::string err;
  ASSERT_TRUE(src->read_rows(0, 100, out, &err)) << err;
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
  ASSERT_TRUE(src->read_rows(100, 100, out, &err)) << err;
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + 100 * stride));
  EXPECT_EQ(src->read_strategy(), "shared libpng streaming row reads");

  // Row 0 lies behind the reader, and a PNG stream cannot be decoded backwards: the file is opened
  // anew and that is counted.
  ASSERT_TRUE(src->read_rows(0, 100, out, &err)) << err;
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
  EXPECT_EQ(src->read_strategy(),
            "shared libpng streaming row reads (reopened 1 time(s) for non-sequential access)");

  EXPECT_FALSE(src->read_rows(300, 1, out, &err));
  EXPECT_EQ(err, "requested row range is out of bounds");

  std::vector<std::uint8_t> region;
  ASSERT_TRUE(src->read_region({3, 250, 5, 2}, region, &err)) << err;
  ASSERT_EQ(region.size(), 5u * 2 * 4);
  // Row 250 starts at 250 * 64 and column 3 adds 12 bytes; the 20 bytes compared are the region's
  // first row of five pixels.
  EXPECT_TRUE(std::equal(region.begin(), region.begin() + 20, expected.begin() + 250 * stride + 12));
  // Three good bands, the refused one and the read made for the region.
  EXPECT_EQ(src->read_stats().row_reads, 5u);
  EXPECT_EQ(src->read_stats().full_decodes, 0u);
}

TEST_F(PngRowSource, SkippingForwardCountsNoReopen) {
  const std::string path = write_noise(8, 200, "skip.png");
  auto src = open_raster_source({path, 0});
  std::vector<std::uint8_t> out;
  // The first request starts at row 100; passing over rows 0 to 99 goes forwards and is no reopen.
  ASSERT_TRUE(src->read_rows(100, 100, out, nullptr));
  EXPECT_EQ(src->read_strategy(), "shared libpng streaming row reads");
  EXPECT_TRUE(std::equal(out.begin(), out.end(), test::noise_rgba(8, 200).begin() + 100 * 8 * 4));
}

TEST_F(PngRowSource, TruncatedImageDataFailsOnlyTheDamagedBand) {
  PngFixture f;
  f.width = 64;
  f.height = 300;
  f.color = PngColor::rgba;
  // Without compression or filtering, file size grows evenly with the rows: each takes 1 + 64 * 4
  // = 257 bytes. Keeping three quarters leaves roughly 225 of 300 rows, so the first band is
  // intact and the second is cut.
  f.compression_level = 0;
  f.filter_none = true;
  f.data = test::noise_rgba(64, 300);
  const std::string path = (dir_ / "cut.png").string();
  test::write_png_fixture(path, f);
  test::truncate_file(path, std::filesystem::file_size(path) * 3 / 4);

  auto src = open_raster_source({path, 0});
  std::vector<std::uint8_t> out;
  std::string err;
  ASSERT_TRUE(src->read_rows(0, 100, out, &err)) << err;
  EXPECT_FALSE(src->read_rows(100, 200, out, &err));
  EXPECT_EQ(err, "RasterSource(PNG): libpng row read failed");
  // The reader was closed by the failure: opening it again is no reopen.
  ASSERT_TRUE(src->read_rows(0, 100, out, &err)) << err;
  EXPECT_EQ(src->read_strategy(), "shared libpng streaming row reads");
}

TEST_F(PngRowSource, FileReplacedWithOtherSizeFailsEveryRead) {
  const std::string path = write_noise(8, 20, "swap.png");
  auto src = open_raster_source({path, 0});
  write_noise(9, 20, "swap.png");
  std::vector<std::uint8_t> out;
  std::string err;
  // The source remembers the width of 8 from when it was opened. A second try must fail the same
  // way, rather than adopt the new width of 9.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(src->read_rows(0, 1, out, &err));
    EXPECT_EQ(err, "RasterSource(PNG): metadata changed while reading");
  }
}

TEST_F(PngRowSource, OpenFailuresAtReadTimeLeaveTheSourceUsable) {
  const std::string path = write_noise(8, 20, "gone.png");
  auto src = open_raster_source({path, 0});
  const std::string saved = (dir_ / "saved.png").string();
  // The move comes before the first read, and the resulting error shows that the row reader opens
  // the file only then.
  std::filesystem::rename(path, saved);
  std::vector<std::uint8_t> out;
  std::string err;
  EXPECT_FALSE(src->read_rows(0, 1, out, &err));
  EXPECT_EQ(err, "RasterSource(PNG): cannot open source: " + path);

  // A CRC error in an ancillary chunk before the image data fails the open.
  PngFixture f;
  f.width = 8;
  f.height = 20;
  f.data = test::noise_rgba(8, 20);
  f.phys = test::PngPhys{3780, 3780, 1};
  // Same 8 x 20 size as before, so the changed-metadata check is not what refuses it.
  test::write_png_fixture(path, f);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = bytes.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  // at + 4 is the first data byte after the chunk type. The CRC covers type and data, so flipping
  // one bit leaves the stored CRC wrong.
  bytes[at + 4] ^= 0x01;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(src->read_rows(0, 1, out, &err));
  EXPECT_EQ(err, "RasterSource(PNG): cannot initialize row reader");

  std::filesystem::rename(saved, path);
  ASSERT_TRUE(src->read_rows(0, 20, out, &err)) << err;
  EXPECT_EQ(out, test::noise_rgba(8, 20));
  // Neither failed open counts as a reopen.
  EXPECT_EQ(src->read_strategy(), "shared libpng streaming row reads");
}

TEST_F(PngRowSource, InterlacedFileServesImageRows) {
  const std::string path = write_noise(37, 29, "adam7.png", true);
  auto src = open_raster_source({path, 0});
  EXPECT_FALSE(src->native_row_reads());
  const auto expected = test::noise_rgba(37, 29);
  std::vector<std::uint8_t> out;
  std::string err;
  ASSERT_TRUE(src->read_rows(5, 10, out, &err)) << err;
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + 5 * 37 * 4));
  ASSERT_TRUE(src->read_rows(0, 29, out, &err)) << err;
  EXPECT_EQ(out, expected);
  // The second read goes back to row 0, yet the image was decoded once: both reads were served
  // from that result.
  EXPECT_EQ(src->read_stats().full_decodes, 1u);
}

TEST_F(PngRowSource, GrayAndPaletteRowsExpandToRgba) {
  PngFixture gray;
  gray.width = 3;
  gray.height = 1;
  gray.color = PngColor::gray;
  gray.data = {0, 128, 255};
  const std::string gpath = (dir_ / "gray.png").string();
  test::write_png_fixture(gpath, gray);
  auto g = open_raster_source({gpath, 0});
  EXPECT_FALSE(g->meta().has_alpha);
  // Lists three channels for an opaque image, while the rows still hold four bytes per pixel with
  // alpha 255.
  EXPECT_EQ(g->meta().channels.size(), 3u);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(g->read_rows(0, 1, out, nullptr));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));

  PngFixture pal;
  pal.width = 2;
  pal.height = 1;
  pal.color = PngColor::palette;
  pal.palette = {{{10, 20, 30}}, {{40, 50, 60}}};
  pal.palette_alpha = {0};
  pal.data = {0, 1};
  const std::string ppath = (dir_ / "pal.png").string();
  test::write_png_fixture(ppath, pal);
  auto p = open_raster_source({ppath, 0});
  EXPECT_TRUE(p->meta().has_alpha);
  ASSERT_TRUE(p->read_rows(0, 1, out, nullptr));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 20, 30, 0, 40, 50, 60, 255}));
}

}  // namespace
}  // namespace qor
