/*
 * Checks how cached upscales are named, when a cached PNG counts as usable, and how a cache entry
 * is locked. The naming tests start from one sample key and compare paths with a name hashed by
 * hand or with the path of the unchanged key. The usability test writes files to a temporary
 * folder and looks at both verdict and error text. The lock test competes for the lock file
 * through a second descriptor.
 */
#include "ai/upscale/ai_upscale_cache.h"

#include "ai/upscale/ai_upscale_request.h"
#include "imaging/png/png_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

namespace qor {
namespace {
namespace fs = std::filesystem;

// The settings keep their defaults. NameFromTheKeyItems spells all these values out as text, so a
// change here needs the same change there.
AiUpscaleCacheKey sample_key() {
  AiUpscaleCacheKey key;
  key.source_path = "/art/a.png";
  key.source_size_bytes = 1234;
  key.source_write_time = 1'700'000'000'123'456'789ULL;
  key.source_width_px = 100;
  key.source_height_px = 50;
  key.print_width_in = 1.0;
  key.print_height_in = 0.5;
  key.model = "realesrgan-x4plus-anime";
  key.scale = 4;
  return key;
}

// The name written out by hand from the key's items, so a change of order,
// format or start value shows (and the name stays the same from run to run).
std::string expected_name(const std::string& items) {
  std::uint64_t h = 0x14650fb0739d0383ULL;
  // The XOR comes before the multiply, and the product wraps modulo 2^64. With a signed char,
  // bytes from 0x80 up would be sign-extended and also flip the upper bits of h.
  for (const unsigned char c : items) h = (h ^ c) * 0x100000001b3ULL;
  char name[40];
  std::snprintf(name, sizeof name, "upscale_%016llx.png", static_cast<unsigned long long>(h));
  return name;
}

// Hashed between the settings and the model, with its own closing separator.
const std::string kVersion = "realesrgan-ncnn-vulkan-x4plus-anime-x4-explicit-auto-gpu-v6-alpha-guard|";

TEST(AiUpscaleCache, NameFromTheKeyItems) {
  const fs::path path = ai_upscale_cache_file_path(sample_key());
  EXPECT_EQ(path.parent_path(), fs::path(ai_upscale_cache_dir()));
  // In the settings part, 0 is the upscale switch, auto the device and -1 the GPU id; the second
  // case below turns them into 1, gpu and 2.
  EXPECT_EQ(path.filename().string(), expected_name("/art/a.png|1234|1700000000123456789|100|50|1.000000|0.500000|"
                                                    "0|120.000000|auto|-1|1|80.000000|" +
                                                    kVersion + "realesrgan-x4plus-anime|4|"));
  AiUpscaleCacheKey nan_width = sample_key();
  nan_width.print_width_in = std::nan("");
  nan_width.settings.ai_upscale_device = AiUpscaleDevice::gpu;
  nan_width.settings.ai_upscale_gpu_id = 2;
  nan_width.settings.ai_upscale_enabled = true;
  EXPECT_EQ(fs::path(ai_upscale_cache_file_path(nan_width)).filename().string(),
            expected_name("/art/a.png|1234|1700000000123456789|100|50|nan|0.500000|1|120.000000|gpu|2|1|80.000000|" +
                          kVersion + "realesrgan-x4plus-anime|4|"));
}

TEST(AiUpscaleCache, WhatChangesTheName) {
  const std::string base = ai_upscale_cache_file_path(sample_key());
  struct Case {
    const char* what;
    void (*change)(AiUpscaleCacheKey&);
    bool same;
  };
  // Halftone and knockout leave the name alone, a cpu device is named like the default auto, and
  // an empty model like the sample's model. A cut-off of 81 hashes 81.000000 instead of 80.000000,
  // so the name changes.
  const Case cases[] = {
      {"write time", [](AiUpscaleCacheKey& k) { k.source_write_time += 1; }, false},
      {"size", [](AiUpscaleCacheKey& k) { k.source_size_bytes += 1; }, false},
      {"cut-off 81", [](AiUpscaleCacheKey& k) { k.settings.post_upscale_alpha_cutoff_pct = 81.0f; }, false},
      {"print height", [](AiUpscaleCacheKey& k) { k.print_height_in = 0.51; }, false},
      {"scale 2", [](AiUpscaleCacheKey& k) { k.scale = 2; }, false},
      {"halftone", [](AiUpscaleCacheKey& k) { k.settings.halftone_enabled = true; }, true},
      {"knockout", [](AiUpscaleCacheKey& k) { k.settings.color_knockout_enabled = true; }, true},
      {"cpu device", [](AiUpscaleCacheKey& k) { k.settings.ai_upscale_device = AiUpscaleDevice::cpu; }, true},
      {"empty model", [](AiUpscaleCacheKey& k) { k.model.clear(); }, true},
  };
  for (const Case& c : cases) {
    AiUpscaleCacheKey key = sample_key();
    c.change(key);
    EXPECT_EQ(ai_upscale_cache_file_path(key) == base, c.same) << c.what;
  }
  AiUpscaleCacheKey zero = sample_key();
  AiUpscaleCacheKey one = sample_key();
  zero.scale = 0;
  one.scale = 1;
  EXPECT_EQ(ai_upscale_cache_file_path(zero), ai_upscale_cache_file_path(one));
}

TEST(AiUpscaleCache, Numbers) {
  EXPECT_EQ(format_cache_number(120.0), "120.000000");
  EXPECT_EQ(format_cache_number(-0.5), "-0.500000");
  EXPECT_EQ(format_cache_number(1.0 / 3.0), "0.333333");
  EXPECT_EQ(format_cache_number(std::numeric_limits<double>::infinity()), "nan");
  EXPECT_EQ(format_cache_number(std::nan("")), "nan");
  // 301 digits before the point, then the point and six decimals: 308 characters, more than a
  // small fixed buffer would hold.
  EXPECT_EQ(format_cache_number(1e300).size(), 301U + 7U);
}

TEST(AiUpscaleCache, Usability) {
  const fs::path dir = test::make_temp_dir("usable");
  std::string error;
  EXPECT_FALSE(ai_upscale_cache_file_is_usable((dir / "missing.png").string(), &error));
  EXPECT_EQ(error, "missing or empty cache file");
  std::ofstream(dir / "empty.png").close();
  // Cleared so that the same message below must come from the second call.
  error.clear();
  EXPECT_FALSE(ai_upscale_cache_file_is_usable((dir / "empty.png").string(), &error));
  EXPECT_EQ(error, "missing or empty cache file");

  std::vector<std::uint8_t> rgba(16 * 16 * 4, 0);
  ASSERT_TRUE(write_png_rgba((dir / "clear.png").string(), 16, 16, 96.0f, rgba, nullptr));
  EXPECT_FALSE(ai_upscale_cache_file_is_usable((dir / "clear.png").string(), &error));
  EXPECT_EQ(error, "RealESRGAN output PNG is fully transparent; Vulkan upscale failed.");
  // The index is 960 + 60 + 3 = 1023, the last of the 1024 bytes, which is the alpha of the bottom
  // right pixel.
  rgba[15 * 16 * 4 + 15 * 4 + 3] = 1;  // one faint pixel in a corner is enough
  ASSERT_TRUE(write_png_rgba((dir / "faint.png").string(), 16, 16, 96.0f, rgba, nullptr));
  EXPECT_TRUE(ai_upscale_cache_file_is_usable((dir / "faint.png").string(), &error)) << error;

  std::ofstream(dir / "bad.png") << "not a png at all";
  EXPECT_FALSE(ai_upscale_cache_file_is_usable((dir / "bad.png").string(), &error));
  // Only the start of the message is compared; what follows it may vary.
  EXPECT_EQ(error.rfind("RealESRGAN output is not a readable PNG", 0), 0U) << error;
}

TEST(AiUpscaleCacheLock, HeldAcrossProcessesThroughTheLockFile) {
  const fs::path dir = test::make_temp_dir("lock");
  const std::string cache = (dir / "upscale_0123456789abcdef.png").string();
  const auto try_other = [&cache] {
    // Without O_CREAT this also gives -1 when there is no lock file, so the 0 expected after the
    // release shows that the file stays on disk.
    const int fd = ::open((cache + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    // flock belongs to the open file, so a second open conflicts even within one process. LOCK_NB
    // returns at once; a blocking call would wait forever on the lock this thread holds.
    const int rc = ::flock(fd, LOCK_EX | LOCK_NB);
    ::close(fd);
    return rc;
  };
  {
    const AiUpscaleCacheLock lock(cache);
    EXPECT_EQ(try_other(), -1);  // another open file, as another process has
  }
  EXPECT_EQ(try_other(), 0);
  const AiUpscaleCacheLock again(cache);  // and it can be taken again
  EXPECT_EQ(try_other(), -1);
}

}  // namespace
}  // namespace qor
