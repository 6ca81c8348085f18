/*
 * Tests the step that replaces low-resolution images with upscaled copies before a sheet is
 * ripped. It takes a list of placements, decides for each whether it qualifies, runs an external
 * program or reuses a cached PNG, and rewrites the placement's path and crop in place. The first
 * tests call that step directly; later ones go through StreamRip and the sheet job runner. Most
 * results are judged from the returned counters and from a log of program starts, which tells a
 * cache hit from a second upscale. The program's device probe and its upscale runs are counted
 * separately.
 */
#include "rip/stream/internal/ai_upscale_pre_rip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ai/upscale/ai_upscale_request.h"
#include "ai_upscale/stand_in.h"
#include "imaging/probe/image_meta_probe.h"
#include "support/log_capture.h"
#include "imaging/png/png_io.h"
#include "rip/stream/rip_job_runner.h"
#include "rip/stream/stream_rip.h"
#include "stream_rip_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {
namespace fs = std::filesystem;

const char* const kNotFound =
    "RealESRGAN runtime not found. Set QOR_RIP_REALESRGAN_EXE or place realesrgan-ncnn-vulkan next to ZELVO.";

// A 100 x 100 px item placed at 1 x 1 in (100 dpi, below the default 120) and
// a private stand-in upscaler named by QOR_RIP_REALESRGAN_EXE.
struct PreRipFixture {
  // Members are initialised in the order they are declared, and log, art and the constructor body
  // use dir, so it has to stay first.
  fs::path dir = test::make_temp_dir("prerip");
  fs::path log = dir / "log.txt";
  test::ScopedEnv env;
  std::string art = test::write_item_png(dir, "art.png", 100, 100, 100.0f, 11);
  ImageProcessingSettings settings;

  PreRipFixture() {
    test::reset_stand_in_env(env, log);
    // The program is copied into the fixture's own folder and its device list is given as text, so
    // the expected starts do not depend on what is installed.
    env.set("ZELVO_TEST_UPSCALER_DEVICES", "[0 NVIDIA GeForce RTX 3060]")
        .set("QOR_RIP_REALESRGAN_EXE", test::copy_stand_in(dir / "prog", true).string());
    settings.ai_upscale_enabled = true;
  }
  NestingPlacement placement(const std::string& path, float w = 1.0f, float h = 1.0f) const {
    return test::one_item_sheet(path, 0.0f, 0.0f, w, h).placements.front();
  }
  std::size_t probe_starts() const { return count_starts(true); }
  std::size_t upscale_starts() const { return count_starts(false); }

 private:
  std::size_t count_starts(bool probe) const {
    std::size_t n = 0;
    // A start whose last argument is -v is the probe; any other start, even one without arguments,
    // counts as an upscale. The comparison yields a bool that is added as 0 or 1.
    for (const auto& s : test::read_stand_in_log(log)) n += (!s.args.empty() && s.args.back() == "-v") == probe;
    return n;
  }
};

// Messages containing the text (this test program shares the settings tests' capture).
std::size_t count(const test::LogCapture& log, const std::string& text) {
  std::size_t n = 0;
  for (const std::string& m : log.messages()) n += m.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// A path counts only if it lies directly in the cache folder, its name begins with upscale_ and it
// ends in .png. Here rfind with position 0 is a test for a prefix.
bool is_cache_file(const std::string& path) {
  const fs::path p(path);
  return p.parent_path() == fs::path(ai_upscale_cache_dir()) && p.filename().string().rfind("upscale_", 0) == 0 &&
         p.extension() == ".png";
}

// The first placement makes the file and the second finds it, so both are replaced but only one is
// a cache hit. The status callback still runs for each of them.
TEST(AiUpscalePreRip, TwoPlacementsOfOneSourceUpscaleOnce) {
  PreRipFixture f;
  std::vector<NestingPlacement> placements = {f.placement(f.art), f.placement(f.art)};
  std::vector<std::string> status;
  const AiUpscalePreRipStats stats =
      run_ai_upscale_pre_rip(placements, f.settings, [&status](const std::string& s) { status.push_back(s); });
  EXPECT_EQ(stats.candidates, 2);
  EXPECT_EQ(stats.replaced, 2);
  EXPECT_EQ(stats.cache_hits, 1);
  EXPECT_EQ(stats.skipped + stats.failed, 0);
  EXPECT_EQ(status, (std::vector<std::string>{"AI upscaling 1", "AI upscaling 2"}));
  EXPECT_EQ(f.probe_starts(), 1U);
  EXPECT_EQ(f.upscale_starts(), 1U);
  for (const NestingPlacement& p : placements) {
    EXPECT_TRUE(is_cache_file(p.source_path)) << p.source_path;
    EXPECT_EQ(p.source_path, placements[0].source_path);
    EXPECT_EQ(p.page_count, 1);
  }
  // The 100 px source grows by four in each direction.
  EXPECT_EQ(probe_png_info(placements[0].source_path).width, 400U);

  // A later call finds the file: nothing starts.
  std::vector<NestingPlacement> again = {f.placement(f.art)};
  // A null status callback is allowed, and the cached file serves a separate call as well.
  EXPECT_EQ(run_ai_upscale_pre_rip(again, f.settings, nullptr).cache_hits, 1);
  EXPECT_EQ(again[0].source_path, placements[0].source_path);
  EXPECT_EQ(f.upscale_starts(), 1U);
}

TEST(AiUpscalePreRip, IneligiblePlacementsAreSkippedWithoutAProbe) {
  PreRipFixture f;
  NestingPlacement page1 = f.placement((f.dir / "photo.jpg").string());
  page1.page_index = 1;
  // Four reasons to skip without opening a file: the extensions .pdf and .TIF, a page index other
  // than 0, and an empty path.
  std::vector<NestingPlacement> placements = {f.placement((f.dir / "doc.pdf").string()),
                                              f.placement((f.dir / "scan.TIF").string()), page1,
                                              f.placement("")};
  // The probe counter is not tied to this fixture, so only its change across the call is compared.
  const std::uint64_t probes_before = image_meta_probe_stats().uncached_probes;
  const AiUpscalePreRipStats stats = run_ai_upscale_pre_rip(placements, f.settings, nullptr);
  EXPECT_EQ(stats.skipped, 4);
  EXPECT_EQ(stats.candidates, 0);
  EXPECT_EQ(image_meta_probe_stats().uncached_probes, probes_before);
  EXPECT_EQ(placements[2].source_path, page1.source_path);

  // A missing PNG is probed, and skipped with the probe's error.
  std::vector<NestingPlacement> missing = {f.placement((f.dir / "gone.png").string())};
  test::LogCapture log;
  EXPECT_EQ(run_ai_upscale_pre_rip(missing, f.settings, nullptr).skipped, 1);
  EXPECT_EQ(count(log, "AI upscale pre-RIP: metadata probe failed for '" + missing[0].source_path + "': "), 1U);

  // Enough resolution, or the switches off: nothing changes.
  std::vector<NestingPlacement> sharp = {f.placement(f.art, 0.5f, 0.5f)};  // 200 dpi
  // 100 px over 0.5 in is 200 dpi, above the threshold of 120, so the image is examined and then
  // counted as skipped.
  EXPECT_EQ(run_ai_upscale_pre_rip(sharp, f.settings, nullptr).skipped, 1);
  std::vector<NestingPlacement> low = {f.placement(f.art)};
  ImageProcessingSettings off = f.settings;
  off.ai_upscale_pre_rip_enabled = false;
  // With a switch off the placements are not looked at, so skipped stays 0 where the sharp image
  // above gave 1.
  EXPECT_EQ(run_ai_upscale_pre_rip(low, off, nullptr).skipped, 0);
  off = f.settings;
  off.ai_upscale_enabled = false;
  EXPECT_EQ(run_ai_upscale_pre_rip(low, off, nullptr).skipped, 0);
  EXPECT_EQ(low[0].source_path, f.art);
  EXPECT_EQ(f.upscale_starts(), 0U);
}

TEST(AiUpscalePreRip, CropsGrowWithTheImage) {
  PreRipFixture f;
  NestingPlacement cropped = f.placement(f.art, 4.0f, 3.0f);
  cropped.crop = CropRect{100, 50, 400, 300};  // 400 x 300 px over 4 x 3 in: 100 dpi
  NestingPlacement no_width = f.placement(f.art);
  // A crop without a width selects nothing, so it is reset to all zeros and its offset of 7 is not
  // scaled.
  no_width.crop = CropRect{7, 7, 0, 9};
  NestingPlacement far = f.placement(f.art);
  // Four times 2000000000 does not fit in 32 bits. The offset must stop at 4294967295 instead of
  // wrapping, while the other three numbers scale normally to 12, 40 and 40.
  far.crop = CropRect{2'000'000'000U, 3, 10, 10};
  // Turned a quarter, without its unturned size: the placed height is its width.
  NestingPlacement turned = f.placement(f.art, 0.1f, 1.0f);
  turned.rotated = true;
  turned.item_width = 0.0f;
  turned.item_height = 0.0f;
  std::vector<NestingPlacement> placements = {cropped, no_width, far, turned};
  const AiUpscalePreRipStats stats = run_ai_upscale_pre_rip(placements, f.settings, nullptr);
  EXPECT_EQ(stats.replaced, 4);
  const auto crop_of = [](const NestingPlacement& p) {
    return std::vector<std::uint32_t>{p.crop.x, p.crop.y, p.crop.width, p.crop.height};
  };
  // Each of the four numbers is multiplied by four, so the crop covers the same part of the larger
  // image: 100, 50, 400, 300 becomes 400, 200, 1600, 1200.
  EXPECT_EQ(crop_of(placements[0]), (std::vector<std::uint32_t>{400, 200, 1600, 1200}));
  EXPECT_EQ(crop_of(placements[1]), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(crop_of(placements[2]), (std::vector<std::uint32_t>{4294967295U, 12, 40, 40}));
  // 100 px over 1 in is 100 dpi; over the placed 0.1 in it would be 1000.
  EXPECT_TRUE(is_cache_file(placements[3].source_path));
}

TEST(AiUpscalePreRip, FailuresLeaveTheSource) {
  PreRipFixture f;
  {
    // With the variable removed no program is found. That counts as a failure with one log
    // message, and the placement keeps its source so the rip can go on.
    f.env.set("QOR_RIP_REALESRGAN_EXE", std::nullopt);
    std::vector<NestingPlacement> placements = {f.placement(f.art)};
    test::LogCapture log;
    const AiUpscalePreRipStats stats = run_ai_upscale_pre_rip(placements, f.settings, nullptr);
    EXPECT_EQ(stats.failed, 1);
    EXPECT_EQ(placements[0].source_path, f.art);
    EXPECT_EQ(count(log, "AI upscale pre-RIP failed for '" + f.art + "': " + kNotFound), 1U);
  }
  {
    // 20000 px wide: four times that is past 65535 px.
    const std::string wide = test::write_item_png(f.dir, "wide.png", 20000, 1, 0.0f);
    // The placement of 200 x 0.01 in works out at 100 dpi both ways, so the image qualifies and
    // only the size check stops it: 20000 x 1 becomes 80000 x 4.
    std::vector<NestingPlacement> placements = {f.placement(wide, 200.0f, 0.01f)};
    test::LogCapture log;
    EXPECT_EQ(run_ai_upscale_pre_rip(placements, f.settings, nullptr).failed, 1);
    EXPECT_EQ(count(log, "AI upscale pre-RIP blocked for '" + wide +
                        "': AI upscale output would be too large: 80000x4"),
              1U);
  }
  // Neither failure got as far as starting an upscale.
  EXPECT_EQ(f.upscale_starts(), 0U);
}

TEST(AiUpscalePreRip, DamagedCacheFileIsMadeAnew) {
  PreRipFixture f;
  std::vector<NestingPlacement> placements = {f.placement(f.art)};
  run_ai_upscale_pre_rip(placements, f.settings, nullptr);
  const std::string cache = placements[0].source_path;
  ASSERT_TRUE(is_cache_file(cache));
  // The temporary stream is closed at the end of this statement, so the damaged content is on disk
  // before the next run reads it.
  std::ofstream(cache, std::ios::trunc) << "half a file";
  // The first run changed the placement's path to the cache file, so a new placement of the source
  // is needed.
  placements = {f.placement(f.art)};
  test::LogCapture log;
  const AiUpscalePreRipStats stats = run_ai_upscale_pre_rip(placements, f.settings, nullptr);
  EXPECT_EQ(stats.replaced, 1);
  // The file exists but cannot be read as a PNG, so it is no cache hit. The source is upscaled a
  // second time and the result goes to the same path, as the width check at the end shows.
  EXPECT_EQ(stats.cache_hits, 0);
  EXPECT_EQ(count(log, "AI upscale pre-RIP cache ignored for '" + f.art + "': RealESRGAN output is not a readable PNG"),
            1U);
  EXPECT_EQ(f.upscale_starts(), 2U);
  EXPECT_EQ(probe_png_info(cache).width, 400U);
}

TEST(AiUpscalePreRip, Extensions) {
  struct Case {
    const char* path;
    const char* ext;
    bool eligible;
  };
  // Only a dot in the last path component counts, and not one that begins the name: /x.png/name
  // and .png have no extension. A trailing dot gives a bare dot, and of a.tar.GZ only .gz remains.
  // The result is in lower case, so B.PNG is eligible.
  const Case cases[] = {
      {"/a/B.PNG", ".png", true},   {"c.Jpeg", ".jpeg", true},     {"d.jpg", ".jpg", true},
      {"e.WebP", ".webp", true},    {"f.bmp", ".bmp", true},       {"g.tif", ".tif", false},
      {"/x.png/name", "", false},   {".png", "", false},           {"a.tar.GZ", ".gz", false},
      {".", "", false},             {"..", "", false},             {"name.", ".", false},
      {"a.png:b", ".png:b", false},  // no alternate streams here: ":" is part of the name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowercase_path_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(is_pre_rip_upscale_extension(c.path), c.eligible) << c.path;
  }
}

TEST(AiUpscalePreRipSheet, ProgressStageHashAndASecondRip) {
  PreRipFixture f;
  NestingSheet sheet = test::one_item_sheet(f.art, 0.0f, 0.0f, 1.0f, 1.0f);
  sheet.placements.push_back(sheet.placements[0]);
  // The copy is moved 1.1 in to the right, so the two items of 1 in width do not overlap.
  sheet.placements[1].x = 1.1f;
  const fs::path json = f.dir / "hash.json";
  // The rip writes a report to this path that names the source files it used, which shows whether
  // the later stages got the upscaled image.
  f.env.set("QOR_RIP_STAGE_HASH_JSON", json.string());
  RipSettings settings;
  settings.image_processing = f.settings;
  StreamRip rip(test::i3200_options(0.0f, false));
  std::vector<ProgressInfo> seen;
  rip.set_progress_callback([&seen](const ProgressInfo& p) { seen.push_back(p); });
  ASSERT_EQ(rip.rip_sheet(sheet, (f.dir / "s.prt").string(), rip.options(), settings), StreamRipOutcome::written);
  ASSERT_GE(seen.size(), 2U);
  // The upscale messages come before any other progress, one per placement, and carry zero counts
  // and zero percent.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].message, "AI upscaling " + std::to_string(i + 1));
    EXPECT_EQ(seen[i].current, 0);
    EXPECT_EQ(seen[i].total, 0);
    EXPECT_EQ(seen[i].percent, 0.0f);
  }
  EXPECT_EQ(f.upscale_starts(), 1U);
  std::stringstream doc;
  // The temporary file stream lives until the end of the statement, long enough for its whole
  // buffer to be copied.
  doc << std::ifstream(json).rdbuf();
  const std::string text = doc.str();
  const std::string cache_dir = ai_upscale_cache_dir() + "/upscale_";
  // The report must name a cache file, and the original name must not appear in it at all.
  EXPECT_NE(text.find("\"source_file_path\":\"" + cache_dir), std::string::npos) << text.substr(0, 800);
  EXPECT_EQ(text.find("art.png"), std::string::npos);
  // The caller's sheet is untouched; a second rip starts nothing.
  EXPECT_EQ(sheet.placements[0].source_path, f.art);
  ASSERT_EQ(rip.rip_sheet(sheet, (f.dir / "t.prt").string(), rip.options(), settings), StreamRipOutcome::written);
  EXPECT_EQ(f.upscale_starts(), 1U);
  // A rip served from the cache has to give the same bytes as the one that made the cached file.
  EXPECT_EQ(test::read_bytes(f.dir / "s.prt"), test::read_bytes(f.dir / "t.prt"));
}

TEST(AiUpscalePreRipSheet, ExtendedChannelJobsRipTheSource) {
  PreRipFixture f;
  StreamRipOptions options = test::i3200_options(0.0f, false);
  // The sixth slot, FlOrange, goes beyond C, M, Y, K and W. For such a job the upscale step is
  // turned off as a whole, so not even the device probe starts.
  options.job.output_channel_map = {OutputChannelCode::C, OutputChannelCode::M, OutputChannelCode::Y,
                                    OutputChannelCode::K, OutputChannelCode::W, OutputChannelCode::FlOrange};
  RipSettings settings;
  settings.image_processing = f.settings;
  StreamRip rip(options);
  test::LogCapture log;
  try {
    const NestingSheet sheet = test::one_item_sheet(f.art, 0.0f, 0.0f, 1.0f, 1.0f);
    static_cast<void>(rip.rip_sheet(sheet, (f.dir / "x.prt").string(), rip.options(), settings));
  } catch (const std::exception&) {
    // whether six channels can be written is not the point here
  }
  // The notice is logged before any failure of the rip itself, so it is found whether or not the
  // call above threw.
  EXPECT_EQ(count(log, "AI upscale pre-RIP disabled for extended output channel jobs."), 1U);
  EXPECT_EQ(f.probe_starts() + f.upscale_starts(), 0U);
}

// Four sheets with the same source may reach the upscale step at the same time. They must agree on
// a single program start, and the files must match those of a sequential run.
TEST(AiUpscalePreRipJob, ParallelSheetsShareOneUpscale) {
  PreRipFixture f;
  std::vector<NestingSheet> sheets;
  // Each sheet shifts the item by a further 0.1 in, so sheets ripped or returned in the wrong
  // order can be told apart. The last one ends at 1.3 in, inside the 1.5 in sheet.
  for (int i = 0; i < 4; ++i) sheets.push_back(test::one_item_sheet(f.art, 0.1f * i, 0.0f, 1.0f, 1.0f));
  RipSettings settings;
  settings.image_processing = f.settings;
  JobSettings job = test::i3200_options(1.5f, false).job;
  job.sheet_width_in = 1.5f;
  std::vector<std::string> parallel;
  {
    test::ScopedEnv env;
    env.set("QOR_RIP_PARALLEL_SHEETS", "1").set("QOR_RIP_SHEET_THREADS", "4");
    // The call is given its own output folder name, so the sequential run does not overwrite the
    // files compared below.
    parallel = run_sheet_rip_job(sheets, (f.dir / "par").string(), settings, IccSettings{}, {}, job);
  }
  EXPECT_EQ(f.upscale_starts(), 1U);
  std::vector<std::string> sequential;
  {
    test::ScopedEnv env;
    env.set("QOR_RIP_PARALLEL_SHEETS", "off");
    sequential = run_sheet_rip_job(sheets, (f.dir / "seq").string(), settings, IccSettings{}, {}, job);
  }
  // The sequential run finds the cached image, so the total is still one start.
  EXPECT_EQ(f.upscale_starts(), 1U);
  // The sizes are asserted first because the loop indexes both lists up to 3.
  ASSERT_EQ(parallel.size(), 4U);
  ASSERT_EQ(sequential.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    // Two empty results would compare equal, so the content is checked to be there before the
    // bytes are compared.
    EXPECT_FALSE(test::read_bytes(parallel[i]).empty());
    EXPECT_EQ(test::read_bytes(parallel[i]), test::read_bytes(sequential[i])) << i;
  }
}

}  // namespace
}  // namespace qor
