#pragma once

// The pieces of build_vector_nest (nest_build.h) that stand on their own: the
// contour backend request, the statistics of a placement-cache answer and the
// two ways a build hands its result over.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/vector/nest_build.h"
#include "settings/job_settings.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace qor {

// The backend request over the defaults: the usable width, the job's length
// less its top and bottom margins and the gap (at least 0.01 and 0), the position step max(gap / 2, 0.05), one
// sheet per preview sheet asked for, every 45 degrees ("mixed") or quarter
// turns with at most 3500 candidates ("grouped"), and the build's cancel.
gui::ExperimentalContourBackendRequest make_vector_backend_request(const NestBuildRequest& request,
                                                                   const JobSettings& job, float usable_width,
                                                                   std::vector<ContourShape> shapes);

// The cached record as the statistics of this build: what describes the
// layout stays, this build's request figures and the caches' present sizes
// come in, the work that was skipped counts 0.
VectorNestStats stats_for_placement_cache_hit(const VectorNestStats& current, const VectorNestStats& cached,
                                              std::uint64_t lookup_ms);

// total_ms since start, notes emptied, the local result moved out.
NestBuildResult finish_nest_result(NestBuildResult& local, std::chrono::steady_clock::time_point start);
// ok false, no message, no layout, no previews, stats.cancelled; then finished.
NestBuildResult make_cancelled_nest_result(NestBuildResult& local, std::chrono::steady_clock::time_point start);

}  // namespace qor
