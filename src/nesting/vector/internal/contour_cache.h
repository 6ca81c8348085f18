#pragma once

// The process-wide cache of extracted source contours: the last 256, keyed
// by a text naming everything the extraction reads (file identity or a hash
// of in-memory pixels, page, print size, pixel size and crops). Never written
// to disk; safe to use from several threads.

#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/internal/source_contour.h"

#include <array>
#include <cstdint>
#include <string>

namespace qor {

struct VectorContourCacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stores = 0;
  std::uint64_t evictions = 0;
  std::uint64_t entries = 0;
};

inline constexpr std::size_t kVectorContourCacheCapacity = 256;

std::string vector_contour_cache_key(const NestSource& source);

// On a hit, a copy of the stored contour; on a miss `out` is left alone.
bool lookup_vector_contour_cache(const std::string& key, SourceContour& out);
// An existing key is overwritten in place: it keeps its place in the
// first-in first-out eviction order.
void store_vector_contour_cache(const std::string& key, const SourceContour& contour);
VectorContourCacheStats vector_contour_cache_stats();

// "size=<bytes>;mtime=<100 ns ticks since 1601-01-01 UTC>", following links;
// "?" for what cannot be had; "file=empty" for an empty path.
std::string source_identity_key(const std::string& path);
// "x,y,width,height".
std::string crop_key_text(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
std::string crop_key_text(const std::array<std::uint32_t, 4>& crop);

}  // namespace qor
