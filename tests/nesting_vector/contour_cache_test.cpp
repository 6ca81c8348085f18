/*
 * Pins down how a source's contour is cached: first the text of the key, then the behaviour of the
 * store behind it. A key joins the path, print size, pixel size and crops with either the file's
 * size and time or a hash of the pixels held in memory, so a change in these leads to a new entry.
 * The store is shared by the whole process and bounded, so its test compares counters with earlier
 * readings and fills it completely before checking which entry is dropped.
 */
#include "nesting/vector/internal/contour_cache.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace qor {
namespace {

NestSource file_source(const std::string& path) {
  NestSource s;
  s.path = path;
  // Both sizes are exact in binary, so they print as 10.500000 and 8.000000 in the key.
  s.width_in = 10.5f;
  s.height_in = 8.0f;
  s.source_width_px = 1200;
  s.source_height_px = 800;
  s.crop_w_px = 1200;
  s.crop_h_px = 800;
  return s;
}

// The number of points serves as a tag that tells which stored contour a lookup returned.
SourceContour contour_with(std::size_t points) {
  SourceContour c;
  for (std::size_t i = 0; i < points; ++i) c.outline.push_back({static_cast<double>(i), 0.0});
  return c;
}

TEST(VectorContourCache, KeysNameTheFileThePixelsAndTheCrops) {
  const std::string path = (test::make_temp_dir("contour_key") / "art.png").string();
  {
    // The inner scope closes the stream, so the five bytes are written before the size and time
    // are read.
    std::ofstream out(path, std::ios::binary);
    out << "12345";
  }
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The key's time counts 100 ns ticks from 1601, while stat counts from 1970. The seconds between
  // the two epochs are added first, then seconds become ticks at ten million each and nanoseconds
  // are divided by 100.
  const long long ticks = (static_cast<long long>(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL +
                          st.st_mtim.tv_nsec / 100;
  const std::string head = "qt_vector_contour_v4_adaptive_preview_simplify|path=" + path +
                           "|page=0|print=10.500000x8.000000|source_px=1200x800|crop=0,0,1200,800|contour_crop=0,0,0,0";
  EXPECT_EQ(vector_contour_cache_key(file_source(path)), head + "|file=size=5;mtime=" + std::to_string(ticks));
  // A file that cannot be read still gets an identity, with question marks for both values.
  EXPECT_EQ(source_identity_key(path + ".missing"), "size=?;mtime=?");
  NestSource empty = file_source("");
  EXPECT_EQ(vector_contour_cache_key(empty).substr(vector_contour_cache_key(empty).size() - 16), "|file=file=empty");

  NestSource a = file_source(path);
  NestSource b = a;
  b.width_in = 10.5000001f;  // the same at six decimals
  EXPECT_EQ(vector_contour_cache_key(a), vector_contour_cache_key(b));

  NestSource pixels = file_source(path);
  pixels.rgba = {1, 2, 3, 4};
  pixels.rgba_width = 1;
  pixels.rgba_height = 1;
  pixels.rgba_crop = {0, 0, 1, 1};
  // The hash takes one byte at a time, xor first and multiply second. Swapping the two steps would
  // give a different key.
  std::uint64_t h = 0x14650fb0739d0383ull;
  for (std::uint8_t byte : pixels.rgba) h = (h ^ byte) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  const std::string pixel_key = vector_contour_cache_key(pixels);
  EXPECT_NE(pixel_key.find("|contour_crop=0,0,1,1|rgba=1x1:" + std::string(hex)), std::string::npos) << pixel_key;
  // With pixels in memory the key has no file part, so it does not depend on the file's state.
  EXPECT_EQ(pixel_key.find("|file="), std::string::npos);
  // A nonzero signature replaces the computed hash and is padded to 16 hex digits.
  pixels.rgba_signature = 0xab;
  EXPECT_NE(vector_contour_cache_key(pixels).find("|rgba=1x1:00000000000000ab"), std::string::npos);
}

TEST(VectorContourCache, LookupStoreAndFirstInFirstOutEviction) {
  const std::string prefix = "contour-cache-test-";
  SourceContour untouched = contour_with(2);
  const VectorContourCacheStats s0 = vector_contour_cache_stats();
  EXPECT_FALSE(lookup_vector_contour_cache(prefix + "absent", untouched));
  // A miss leaves the caller's contour as it was.
  EXPECT_EQ(untouched.outline.size(), 2u);
  EXPECT_EQ(vector_contour_cache_stats().misses, s0.misses + 1);

  // Storing a full capacity of new keys pushes out whatever was cached before and makes key 0 the
  // oldest entry.
  for (std::size_t i = 0; i < kVectorContourCacheCapacity; ++i) {
    store_vector_contour_cache(prefix + std::to_string(i), contour_with(3));
  }
  VectorContourCacheStats full = vector_contour_cache_stats();
  EXPECT_EQ(full.entries, kVectorContourCacheCapacity);
  EXPECT_EQ(full.stores, s0.stores + kVectorContourCacheCapacity);

  // The first key, looked up and stored again, keeps its first place in line.
  SourceContour got;
  ASSERT_TRUE(lookup_vector_contour_cache(prefix + "0", got));
  EXPECT_EQ(got.outline.size(), 3u);
  store_vector_contour_cache(prefix + "0", contour_with(4));
  EXPECT_EQ(vector_contour_cache_stats().entries, kVectorContourCacheCapacity);
  ASSERT_TRUE(lookup_vector_contour_cache(prefix + "0", got));
  EXPECT_EQ(got.outline.size(), 4u);
  full = vector_contour_cache_stats();

  // The newcomer evicts key 0 although it was the last one used. Eviction by recent use would have
  // dropped key 1 instead.
  store_vector_contour_cache(prefix + "new", contour_with(1));
  const VectorContourCacheStats after = vector_contour_cache_stats();
  EXPECT_EQ(after.evictions, full.evictions + 1);
  EXPECT_EQ(after.entries, kVectorContourCacheCapacity);
  EXPECT_FALSE(lookup_vector_contour_cache(prefix + "0", got));
  EXPECT_TRUE(lookup_vector_contour_cache(prefix + "1", got));
  // Of the two lookups just made one missed and one hit, so the hit counter rises by one.
  EXPECT_EQ(vector_contour_cache_stats().hits, after.hits + 1);
}

}  // namespace
}  // namespace qor
