#pragma once

// The two process-wide caches in front of the vector nest build: the layout
// cache answers a repeated request with the whole earlier result (48
// entries); the placement cache answers a request whose geometry is unchanged
// (only the nest's id, title, units, paths or thumbnails differ) with the
// earlier layout (96 entries). Keys are texts naming everything the answer
// depends on; numbers are written as "%.9g" in the C locale.

#include "nesting/rect/nesting_layout.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "settings/job_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

inline constexpr std::size_t kVectorLayoutCacheCapacity = 48;
inline constexpr std::size_t kVectorPlacementCacheCapacity = 96;

struct VectorPlacementCacheEntry {
  std::string key;
  NestingLayoutResult layout;
  VectorNestStats stats;
};

// `job` normalised; W the sheet width and U the usable width of the build.
// `contour_keys`, when given, are the sources' contour cache keys in order
// (spares hashing in-memory pixels again); otherwise they are made here.
std::string vector_layout_cache_key(const NestBuildRequest& request, const JobSettings& job, float sheet_width,
                                    float usable_width, const std::vector<std::string>& contour_keys = {});
std::string vector_placement_cache_key(const NestBuildRequest& request, const JobSettings& job, float sheet_width,
                                       float usable_width, const std::vector<std::string>& contour_keys = {});

// max(gap / 2, 0.05): the step of the contour backend's position search.
double vector_placement_step(float gap);

// Seeded fold of the size, stride, the two integers after it and the first
// width x height pixel words (the stride not applied).
std::uint64_t preview_thumbnail_hash(const qtui::PreviewImage& image);

// On a hit, a copy of the stored value; on a miss `out` is left alone.
bool lookup_vector_layout_cache(const std::string& key, NestBuildResult& out);
void store_vector_layout_cache(const std::string& key, const NestBuildResult& result);
std::size_t vector_layout_cache_size();

bool lookup_vector_placement_cache(const std::string& key, VectorPlacementCacheEntry& out);
void store_vector_placement_cache(const std::string& key, const NestingLayoutResult& layout,
                                  const VectorNestStats& stats);
std::size_t vector_placement_cache_size();

}  // namespace qor
