/*
 * Checks the metadata probe and the process-wide cache in front of it. Fixtures of several formats
 * are probed for real first; later tests read the counters in image_meta_probe_stats, or install
 * their own prober through ProberGuard, to see when a probe really runs. Entries are keyed by
 * canonical path and page, and callers arriving during a running probe share its result or its
 * exception. The counters carry on from test to test, so they are compared with a value taken
 * beforehand.
 */
#include "imaging/probe/image_meta_probe.h"

#include "support/png_fixtures.h"
#include "support/psd_fixtures.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <future>
#include <thread>

namespace qor {
namespace {

// The probe keeps one process-wide cache, so every test works on files of its own.
std::string probe_tiff_file(const char* name, test::TiffFixture f = {}) {
  const std::string path = (test::make_temp_dir("probe") / name).string();
  test::write_tiff_fixture(path, f);
  return path;
}

// Restores the real prober when a test ends.
struct ProberGuard {
  // The setter returns the prober it replaces, which is kept for the destructor. Probers here
  // capture locals by reference, so declare the guard after those locals: it is then destroyed
  // first, also when a test returns early.
  explicit ProberGuard(ImageMetaProber p) : previous(set_image_meta_prober(std::move(p))) {}
  ~ProberGuard() { set_image_meta_prober(previous); }
  ImageMetaProber previous;
};

TEST(ImageMetaProbe, DescribesEachFormat) {
  test::TiffFixture sep;
  sep.photometric = PHOTOMETRIC_SEPARATED;
  sep.samples_per_pixel = 5;
  // One extra sample of unspecified type after the four inks is reported as white, not as alpha.
  sep.extra_samples = {0};
  // Only the x resolution is set; dpi_y and effective_dpi are expected to take the same 150.
  sep.x_resolution = 150.0f;
  sep.resolution_unit = RESUNIT_INCH;
  const auto t = probe_image_meta(probe_tiff_file("sep.tif", sep));
  EXPECT_EQ(t.kind, ImageSourceKind::tiff);
  EXPECT_EQ(t.dpi_x, 150.0f);
  EXPECT_EQ(t.dpi_y, 150.0f);
  EXPECT_EQ(t.effective_dpi, 150.0f);
  EXPECT_EQ(t.channel_count, 5);
  EXPECT_TRUE(t.has_white && t.has_extra_channels);
  EXPECT_FALSE(t.has_alpha);

  const auto plain = probe_image_meta(probe_tiff_file("plain.tif"));
  // With no resolution set, a TIFF is given 300 dpi; the PNG below gets 96.
  EXPECT_EQ(plain.effective_dpi, 300.0f);
  EXPECT_FALSE(plain.has_extra_channels);

  const std::string psd = (test::make_temp_dir("probe") / "d.psd").string();
  test::write_psd_fixture(psd, test::PsdFixture{});
  const auto p = probe_image_meta(psd);
  EXPECT_EQ(p.kind, ImageSourceKind::photoshop);
  EXPECT_EQ(p.width, 4u);
  EXPECT_TRUE(p.has_extra_channels);

  test::PngFixture png;
  png.width = 5;
  png.height = 2;
  png.color = test::PngColor::rgb;
  png.data.assign(30, 1);
  const std::string opaque = (test::make_temp_dir("probe") / "o.png").string();
  test::write_png_fixture(opaque, png);
  const auto o = probe_image_meta(opaque);
  EXPECT_EQ(o.kind, ImageSourceKind::decoded_raster);
  // The probe counts the channels in the file, so an opaque PNG has 3 here, although the loader
  // reports 4 for its expanded pixels.
  EXPECT_EQ(o.channel_count, 3);
  EXPECT_EQ(o.dpi_x, 96.0f);
  EXPECT_EQ(o.effective_dpi, 96.0f);
  png.color = test::PngColor::rgba;
  png.data.assign(40, 1);
  const std::string alpha = (test::make_temp_dir("probe") / "a.png").string();
  test::write_png_fixture(alpha, png);
  EXPECT_EQ(probe_image_meta(alpha).channel_count, 4);

  const std::string gif = (test::make_temp_dir("probe") / "x.gif").string();
  std::ofstream(gif) << "GIF";
  try {
    probe_image_meta(gif);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ImageMetaProbe: unsupported image extension: " + gif);
  }
}

TEST(ImageMetaProbe, PagesOnlyMatterForPdf) {
  const std::string path = probe_tiff_file("paged.tif");
  const std::string canonical = canonical_source_path(path);
  EXPECT_EQ(image_meta_cache_key(canonical, 3), canonical + "\npage=3");
  const auto before = image_meta_probe_stats().uncached_probes;
  // For a TIFF the page is reduced to 0 before the key is built, so this call fills the entry that
  // the next one hits.
  const auto a = probe_image_meta_page(path, 3);
  const auto b = probe_image_meta_page(path, 0);
  EXPECT_EQ(a.page_index, 0);
  EXPECT_EQ(image_meta_probe_stats().uncached_probes - before, 1u);  // one key for both
  (void)b;
}

TEST(ImageMetaProbe, PdfPagesHaveKeysOfTheirOwn) {
  // The upper-case extension must still count as PDF. The header alone is enough content, since
  // the prober installed below never parses the file.
  const std::string path = (test::make_temp_dir("probe") / "doc.PDF").string();
  std::ofstream(path) << "%PDF-1.7";
  std::vector<std::int32_t> probed;
  ProberGuard guard([&](const ImageLoadRequest& r) {
    probed.push_back(r.page_index);
    ImageMeta m;
    // The width carries the page number, 103 for page 3, so an entry returned for the wrong page
    // would be noticed.
    m.width = 100 + static_cast<std::uint32_t>(r.page_index);
    m.height = 10;
    m.page_index = r.page_index;
    return m;
  });
  EXPECT_EQ(probe_image_meta_page(path, 3).width, 103u);
  EXPECT_EQ(probe_image_meta_page(path, 0).width, 100u);
  EXPECT_EQ(probe_image_meta_page(path, 3).width, 103u);
  // Three calls led to two probes: the second request for page 3 came from the cache.
  EXPECT_EQ(probed, (std::vector<std::int32_t>{3, 0}));
  // Resolutions a prober leaves open are completed.
  EXPECT_EQ(probe_image_meta_page(path, 0).dpi_x, 300.0f);
  EXPECT_EQ(probe_image_meta_page(path, 0).effective_dpi, 300.0f);
}

TEST(ImageMetaProbe, CacheHitKeepsTheFirstCallersRecord) {
  const std::string path = probe_tiff_file("named.tif");
  const auto dir = std::filesystem::path(path).parent_path();
  // The extra "." gives another spelling of the same file, and both spellings lead to one
  // canonical path and one cache entry.
  const auto first = probe_image_meta((dir / "." / "named.tif").string());
  const auto before = image_meta_probe_stats();
  const auto second = probe_image_meta(path);
  EXPECT_EQ(image_meta_probe_stats().uncached_probes, before.uncached_probes);
  EXPECT_EQ(image_meta_probe_stats().cache_hits, before.cache_hits + 1);
  // A hit returns the stored record as it is, so source_path may be another caller's spelling; use
  // canonical_path to identify the file.
  EXPECT_EQ(second.source_path, first.source_path);
  EXPECT_EQ(second.canonical_path, path);
}

TEST(ImageMetaProbe, RewrittenFileIsProbedAgain) {
  test::TiffFixture f;
  const std::string path = probe_tiff_file("rewrite.tif", f);
  EXPECT_EQ(probe_image_meta(path).width, 4u);
  f.width = 7;
  // The path, and with it the key, stays the same, so the cached width of 4 can only be discarded
  // because the file itself has changed.
  test::write_tiff_fixture(path, f);
  EXPECT_EQ(probe_image_meta(path).width, 7u);
}

TEST(ImageMetaProbe, LeastRecentlyUsedIsEvictedAfter64) {
  std::vector<std::string> paths;
  for (int i = 0; i < 65; ++i) paths.push_back(probe_tiff_file(("lru" + std::to_string(i) + ".tif").c_str()));
  for (const auto& p : paths) probe_image_meta(p);
  // The cache holds 64 entries, so probing 65 files in order leaves numbers 1 to 64 in it and
  // pushes out number 0, whatever earlier tests had left behind.
  auto probes = image_meta_probe_stats().uncached_probes;
  probe_image_meta(paths[64]);  // still cached
  EXPECT_EQ(image_meta_probe_stats().uncached_probes, probes);
  probe_image_meta(paths[0]);  // evicted
  EXPECT_EQ(image_meta_probe_stats().uncached_probes, probes + 1);
}

TEST(ImageMetaProbe, ConcurrentCallersShareOneProbe) {
  const std::string path = probe_tiff_file("shared.tif");
  // The first probe announces itself through entered and then blocks on release, which lets the
  // test fix the order of events without sleeping.
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  std::atomic<int> runs{0};
  ProberGuard guard([&](const ImageLoadRequest& r) {
    // Only the first run signals and blocks. Setting a promise twice would throw, so an unwanted
    // second run simply goes on and shows in the count.
    if (runs.fetch_add(1) == 0) {
      entered.set_value();
      release_future.wait();
    }
    return probe_image_meta_uncached(r);
  });
  const auto waits_before = image_meta_probe_stats().waits;
  auto first = std::async(std::launch::async, [&] { return probe_image_meta(path); });
  // The second caller starts only when the first is known to be inside the prober.
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return probe_image_meta(path); });
  while (image_meta_probe_stats().waits == waits_before) std::this_thread::yield();
  // The probe is let go only after the waits counter has moved, so the second caller has certainly
  // joined it and did not find a finished entry.
  release.set_value();
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.source_path, b.source_path);
  EXPECT_EQ(a.canonical_path, b.canonical_path);
}

TEST(ImageMetaProbe, FailureReachesCallerAndWaitersAndIsNotCached) {
  const std::string path = probe_tiff_file("fails.tif");
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  std::atomic<int> runs{0};
  ProberGuard guard([&](const ImageLoadRequest&) -> ImageMeta {
    if (runs.fetch_add(1) == 0) {
      entered.set_value();
      release_future.wait();
    }
    throw std::runtime_error("TiffReader: corrupt");
  });
  const auto waits_before = image_meta_probe_stats().waits;
  auto first = std::async(std::launch::async, [&] { return probe_image_meta(path); });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return probe_image_meta(path); });
  while (image_meta_probe_stats().waits == waits_before) std::this_thread::yield();
  release.set_value();
  // Futures cannot be copied, hence the pointers. get() rethrows in this thread, so both the
  // probing caller and the waiting one must deliver the prober's own message.
  for (auto* f : {&first, &second}) {
    try {
      f->get();
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "TiffReader: corrupt");
    }
  }
  // This call probes again and throws at once, since only run 0 blocks: one run for the two shared
  // callers plus this one makes 2.
  EXPECT_THROW(probe_image_meta(path), std::runtime_error);
  EXPECT_EQ(runs.load(), 2);  // the failure was not cached
}

TEST(ImageMetaProbe, EmptyMetadataAndMissingFiles) {
  const std::string path = probe_tiff_file("empty.tif");
  {
    // A record without any content counts as a failure even though the prober did not throw. The
    // guard ends with this block, so the checks below use the real prober again.
    ProberGuard guard([](const ImageLoadRequest&) { return ImageMeta{}; });
    try {
      probe_image_meta(path);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "ImageMetaProbe: empty image metadata for " + path);
    }
  }
  const std::string missing = (test::make_temp_dir("probe") / "gone.tif").string();
  // Asking for the identity of a missing file gives an invalid result and no exception; probing
  // the same path does throw.
  EXPECT_FALSE(source_file_identity(missing).valid);
  EXPECT_THROW(probe_image_meta(missing), std::runtime_error);
  EXPECT_TRUE(source_file_identity(path).valid);
}

}  // namespace
}  // namespace qor
