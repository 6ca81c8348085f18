#pragma once

// The per-call cache of the grouped backend: groups with the same geometry,
// copy count and settings (the shape's id aside) are nested once per call,
// and a copy of the stored answer is renamed for the group that reuses it.

#include "nesting/contour/contour_backend_records.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qor {

// One call's store: no limit, no eviction, dropped with the call.
struct GroupBackendCache {
  std::unordered_map<std::string, gui::ExperimentalContourBackendResult> entries;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};

// "qt_vector_group_backend_v1|sheet_w=..." over the one-shape request's
// settings and the shape's sizes, copies, rotations and rings; numbers with at
// most 9 significant digits, "nan" when not finite.
std::string vector_group_backend_cache_key(const gui::ExperimentalContourBackendRequest& request,
                                           const ContourShape& shape);

// Placements become the shape's id + "#grouped:" n, unplaced items its id +
// "#unplaced:" m, both counted from 0, all with the shape's id as part id.
void rekey_cached_group_result(gui::ExperimentalContourBackendResult& result, const ContourShape& shape);

}  // namespace qor
