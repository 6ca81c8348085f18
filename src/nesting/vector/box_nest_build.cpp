/*
 * Nests the print sources as plain rectangles and composes previews of the first sheets.
 * build_box_nest checks the request, turns each source into an item, runs the nester, then aligns,
 * annotates and renders the sheets to be shown. nest_sheet_frame must come before
 * nest_frame_problem, which judges the usable width it works out. A rejected request comes back
 * with a message, a cancelled one with a flag in the stats.
 */
#include <algorithm>
#include <cmath>

#include "nesting/vector/nest_build.h"
#include "nesting/vector/sheet_preview.h"
#include "nesting/sheet_annotations.h"

namespace qor {

bool cancel_requested(const NestBuildRequest& request) { return request.cancel && request.cancel(); }

// Negative margins count as zero. A width of 22 with margins of 0.5 and 0.25 leaves 21.25; the
// result can reach zero or less, which nest_frame_problem reports.
NestSheetFrame nest_sheet_frame(const JobSettings& settings) {
  NestSheetFrame frame;
  frame.job = normalize_job_settings(settings);
  frame.sheet_width = frame.job.sheet_width_in;
  if (!(frame.sheet_width > 0.01f)) frame.sheet_width = 0.01f;  // also catches NaN
  frame.usable_width = frame.sheet_width - std::max(frame.job.sheet_margin_left_in, 0.0f) -
                       std::max(frame.job.sheet_margin_right_in, 0.0f);
  return frame;
}

// Returns an empty string when nothing is wrong, otherwise the first problem found.
std::string nest_frame_problem(const NestSheetFrame& frame, const std::vector<NestSource>& sources) {
  if (!(frame.usable_width > 0.0001f)) return "Sheet margins leave no printable width.";
  for (const NestSource& s : sources) {
    if (!std::isfinite(s.width_in) || !std::isfinite(s.height_in) || s.width_in <= 0.0f || s.height_in <= 0.0f) {
      return "Nest source has invalid print size: " + s.title;
    }
  }
  return "";
}

NestBuildResult build_box_nest(const NestBuildRequest& request) {
  NestBuildResult result;
  if (request.sources.empty()) {
    result.message = "Nest has no source files.";
    return result;
  }
  const NestSheetFrame frame = nest_sheet_frame(request.job_settings);
  result.message = nest_frame_problem(frame, request.sources);
  if (!result.message.empty()) return result;
  const JobSettings& job = frame.job;
  const float sheet_width = frame.sheet_width;
  const float usable = frame.usable_width;

  std::vector<NestingItem> items;
  items.reserve(request.sources.size());
  for (const auto& s : request.sources) {
    NestingItem item;
    item.source_id = s.id;
    item.source_path = s.path;
    item.label = s.title;
    item.width = s.width_in;
    item.height = s.height_in;
    // Zero or negative copies still nest one.
    item.copies = std::max(1, s.copies);
    item.page_index = s.page_index;
    item.page_count = s.page_count == 0 ? 1 : s.page_count;
    item.crop = CropRect{s.crop_x_px, s.crop_y_px, s.crop_w_px, s.crop_h_px};
    items.push_back(std::move(item));
  }

  const float gap = nest_gap_in(job);
  NestingLayout nester(std::max(usable, 0.01f), std::max(job.max_length_in, 0.01f), gap, kNestMaxSheets);
  // A nest of very many copies takes a while: it shows its passes and a
  // superseded or cancelled build stops between them.
  nester.progress = request.progress;
  nester.stop = request.cancel;
  try {
    result.layout = nester.nest(items);
  } catch (const NestingCancelledError&) {
    // The message is empty at this point, so callers must read this flag to recognise a cancelled
    // build.
    result.stats.cancelled = true;
    return result;
  }

  if (result.layout.sheets.empty()) {
    result.message = result.layout.unplaced.empty() ? "Nest produced no sheets." : "Nest has no placed items.";
    return result;
  }

  const auto& sheets = result.layout.sheets;
  // At least one sheet is previewed, even for a request of 0, and no more than exist. The layout
  // keeps all its sheets either way.
  const std::size_t n = std::min<std::size_t>(std::max<std::uint64_t>(request.max_preview_sheets, 1), sheets.size());
  const SheetAnnotationSettings annotations = sheet_annotation_options_from_request(request, true);
  result.preview_sheets.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Works on a separate aligned sheet, so result.layout keeps the nester's positions. Alignment
    // comes before the annotations and the title because both are given the aligned sheet.
    NestingSheet aligned = align_sheet_placements(sheets[i], job, sheet_width);
    apply_annotations(aligned, annotations, sheet_width, request.title, static_cast<std::int32_t>(i),
                      static_cast<std::int32_t>(sheets.size()), gap);
    const std::string caption = nest_sheet_title(request.title, i, aligned, sheet_width, request.units);
    const std::string id = "nest:" + request.nest_id + ":sheet:" + std::to_string(i);
    result.preview_sheets.push_back(
        compose_nest_sheet_preview(aligned, id, caption, sheet_width, request.sources, annotations, false));
  }
  result.ok = !result.preview_sheets.empty();
  if (!result.ok && result.message.empty()) result.message = "Nest preview produced no sheets.";
  return result;
}

}  // namespace qor
