#pragma once

// One-sheet layouts of many copies of one shape in regular rows: a greedy
// row layout, and layouts that repeat the fullest row of the worker's own
// result as a template over a range of row pitches. Inside a layout parts are
// tested against each other at gap 0; the gap only separates rows.

#include "nesting/contour/internal/candidate_scoring.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace qor {

struct RowTemplateSlot {
  double dx = 0.0;  // effective min corner relative to the template row's box
  double dy = 0.0;
  double rotation = 0.0;
};

struct RowTemplate {
  std::vector<RowTemplateSlot> slots;  // ordered by x
  double row_height = 0.0;
  double row_width = 0.0;
};

// A layout offered to the selection; the row builders fill sheets (exactly
// one), remaining (ascending), capacity and template_rows.
struct RepeatedLayout {
  bool valid = false;
  std::vector<WorkerSheet> sheets;
  std::vector<std::uint64_t> remaining;
  double sheet_fitness = std::numeric_limits<double>::infinity();
  double fitness = std::numeric_limits<double>::infinity();
  RepeatedCompactness compactness;
  std::uint64_t capacity = 0;
  std::uint64_t template_rows = 0;
  double height = 0.0;
  double baseline_height = 0.0;
};

// Equal within 0.01 degree once both are brought into [0, 360), across 0 too.
bool same_rotation_degrees(double a, double b);

// The fullest row (at least 2 members, the narrower box on ties, the first of
// equals) of the sheets; false when there is none or it has no height.
bool extract_row_template(const std::vector<WorkerSheet>& sheets, double tolerance, RowTemplate& out);

// The leftmost position whose effective box starts at height y.
bool place_leftmost_in_row(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                           const PolygonBounds& bin_bounds, double y, double gap, double& out_x, double& out_y,
                           PolygonBounds& out_frame);

// Places the first unused part (same rotation first) that fits the slot at
// row offset r, marks it used and adds it to the sheet.
bool place_template_slot(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                         std::vector<bool>& used, const RowTemplateSlot& slot, double r,
                         const PolygonBounds& bin_bounds, double gap);

// The row pitches of a template of height L: from L + gap to
// L + gap + max(0.35 L, 3 gap), inclusive within 1e-9, each p0 + k x step.
std::vector<double> row_template_pitches(double row_height, double gap);

// Builds every row layout of a job of one repeated shape, in offering order
// (greedy, template plus greedy rows by pitch, tilings by pitch), and hands
// each to `offer`. Nothing when the job does not qualify.
void build_repeated_row_layouts(const std::vector<PreparedPlacementPart>& parts,
                                const std::vector<WorkerSheet>& baseline, const PolygonBounds& bin_bounds,
                                double bin_area, double bin_width, double spacing,
                                const std::function<void(RepeatedLayout)>& offer);

// What the selection of one run compares layouts by.
struct RepeatedLayoutContext {
  RepeatedLayout* kept = nullptr;
  double bin_width = 0.0;
  PolygonBounds bin_bounds;
  double bin_area = 0.0;
  double spacing = 0.0;
};

// Completes the offered layout and moves it into the kept one when the kept
// one is invalid, less fit by more than 1e-9, as fit but higher, or much
// higher while the offered one leaves no more parts out.
void select_repeated_layout(RepeatedLayoutContext& context, RepeatedLayout offered);

// The kept layout's baseline height grows by the baseline's used lengths;
// then every row layout is offered to select_repeated_layout.
void run_repeated_row_layouts(RepeatedLayout& best, const std::vector<PreparedPlacementPart>& parts,
                              const std::vector<WorkerSheet>& baseline, const PolygonBounds& bin_bounds,
                              double bin_area, double bin_width, double spacing);

}  // namespace qor
