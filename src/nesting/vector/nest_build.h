#pragma once

// One entry for every consumer of a nest layout: the caller fills a
// NestBuildRequest and gets a NestBuildResult. Builds never throw for bad
// input; they answer with ok false and a message.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/display_units.h"
#include "nesting/rect/nesting_layout.h"
#include "nesting/vector/preview_image.h"
#include "settings/job_settings.h"
#include "settings/sheet_annotation_settings.h"

namespace qor {

// One source file of a nest as the builds see it.
struct NestSource {
  std::string id;
  std::string title;
  std::string path;
  float width_in = 0.0f;
  float height_in = 0.0f;
  std::int32_t copies = 1;  // below 2 counts as 1
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;  // 0 counts as 1
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  std::uint32_t crop_x_px = 0;
  std::uint32_t crop_y_px = 0;
  std::uint32_t crop_w_px = 0;
  std::uint32_t crop_h_px = 0;
  qtui::PreviewImage thumbnail;
  std::vector<std::uint8_t> rgba;  // in-memory pixels, e.g. after a background removal
  std::uint32_t rgba_width = 0;
  std::uint32_t rgba_height = 0;
  std::array<std::uint32_t, 4> rgba_crop{0, 0, 0, 0};  // x, y, width, height
  std::uint64_t rgba_signature = 0;
};

// The most sheets any nest build lays out. Every build lays the same sheets
// however many of them become preview sheets, so what a preview's card
// counts as left out is what its RIP leaves out.
inline constexpr std::int32_t kNestMaxSheets = 40;

struct NestBuildRequest {
  std::string nest_id;
  std::string title;
  JobSettings job_settings;  // not yet normalised
  DisplayUnits units = DisplayUnits::inches;
  std::vector<NestSource> sources;
  std::uint64_t max_preview_sheets = 1;  // below 2 counts as 1
  bool grouped = false;
  SheetAnnotationSettings annotations;
  std::function<bool()> cancel;  // may be empty
  // May be empty; a box build relays the nester's passes (NestingLayout::progress).
  std::function<void(const NestingProgress&)> progress;
};

bool cancel_requested(const NestBuildRequest& request);

// What both builds check first: the job settings normalised, the sheet width
// W (raised to 0.01) and the usable width U between the margins (negative
// margins count as 0).
struct NestSheetFrame {
  JobSettings job;
  float sheet_width = 0.0f;
  float usable_width = 0.0f;
};
NestSheetFrame nest_sheet_frame(const JobSettings& settings);
// "" when U leaves room and every source has a finite positive print size,
// else the build's failure message.
std::string nest_frame_problem(const NestSheetFrame& frame, const std::vector<NestSource>& sources);

// Counters and timings of a vector build (times in whole milliseconds); all
// zero, false or empty after a box build.
struct VectorNestStats {
  bool vector_mode = false;
  bool cancelled = false;
  std::string mode;  // "grouped" or "mixed"
  bool layout_cache_hit = false;
  bool placement_cache_hit = false;
  std::uint64_t total_ms = 0;
  std::uint64_t request_ms = 0;  // written by the caller
  std::uint64_t layout_lookup_ms = 0;
  std::uint64_t layout_store_ms = 0;
  std::uint64_t placement_lookup_ms = 0;
  std::uint64_t placement_store_ms = 0;
  std::uint64_t contour_lookup_ms = 0;  // the contour fields summed over sources
  std::uint64_t contour_extract_ms = 0;
  std::uint64_t contour_store_ms = 0;
  std::uint64_t contour_stage_ms = 0;
  std::uint64_t backend_ms = 0;
  std::uint64_t backend_elapsed_ms = 0;  // the backend's own first four figures
  std::array<std::uint64_t, 3> backend_timings_ms{};
  std::uint64_t convert_align_ms = 0;
  std::uint64_t preview_ms = 0;
  std::uint64_t source_count = 0;
  std::uint64_t item_count = 0;
  std::uint64_t contour_cache_hits = 0;
  std::uint64_t contour_cache_misses = 0;
  std::uint64_t contour_cache_stores = 0;
  std::uint64_t contour_cache_entries = 0;
  std::uint64_t layout_cache_hits = 0;
  std::uint64_t layout_cache_misses = 0;
  std::uint64_t layout_cache_stores = 0;
  std::uint64_t layout_cache_entries = 0;
  std::uint64_t placement_cache_hits = 0;
  std::uint64_t placement_cache_misses = 0;
  std::uint64_t placement_cache_stores = 0;
  std::uint64_t placement_cache_entries = 0;
  std::uint64_t memory_sources = 0;
  std::uint64_t file_sources = 0;
  std::uint64_t fallback_contours = 0;
  std::uint64_t alpha_contours = 0;
  std::uint64_t spot_white_contours = 0;
  std::uint64_t sampled_contours = 0;
  std::uint64_t contour_samples = 0;
  std::uint64_t contour_reads = 0;
  std::uint64_t component_rings = 0;
  std::uint64_t preview_rings = 0;
  std::uint64_t hull_vertex_sum = 0;
  std::uint64_t outline_vertex_sum = 0;
  std::uint64_t covered_cell_sum = 0;
  std::uint64_t shape_count = 0;
  std::uint64_t backend_sheets = 0;
  std::uint64_t preview_sheet_count = 0;
  std::uint64_t placed_items = 0;
  std::uint64_t backend_unplaced = 0;
  // The solver's counters, copied unread.
  std::uint64_t position_searches = 0;
  std::uint64_t rotation_variants = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t edge_evaluations = 0;
  std::uint64_t grid_evaluations = 0;
  std::uint64_t bounds_rejections = 0;
  std::uint64_t materializations = 0;
  std::uint64_t prefilter_skips = 0;
  std::uint64_t ring_pair_tests = 0;
  std::uint64_t collisions = 0;
  std::uint64_t placed = 0;
  std::string backend;
  std::string backend_summary;
};

struct NestBuildResult {
  bool ok = false;
  std::string message;
  NestingLayoutResult layout;
  std::vector<qtui::PreviewSheet> preview_sheets;
  VectorNestStats stats;
  std::vector<std::string> notes;  // always empty when a build returns
};

// Lays the sources out as rectangles and previews the first sheets.
NestBuildResult build_box_nest(const NestBuildRequest& request);

// Lays the sources out by the contours of their artwork ("mixed", or
// "grouped" when the request says so), aligns and previews the sheets.
// Repeated requests are answered from process-wide layout and placement
// caches; a cancelled build has ok false, no message and stats.cancelled.
NestBuildResult build_vector_nest(const NestBuildRequest& request);

}  // namespace qor
