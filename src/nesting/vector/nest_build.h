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
#include "nesting/nesting_layout.h"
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
};

bool cancel_requested(const NestBuildRequest& request);

// Counters and timings of a vector build; all zero after a box build.
struct VectorNestStats {
  std::string mode;
  std::uint64_t preview_ms = 0;
  std::uint64_t preview_sheets = 0;
  bool cancelled = false;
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

}  // namespace qor
