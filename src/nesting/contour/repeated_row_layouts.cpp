/*
 * Builds single-sheet layouts for a batch of parts that share one source id and key, and keeps the
 * best of them. The entry point checks the batch, sums the baseline sheet lengths and passes the
 * builder a callback, so each candidate is scored as soon as it is built. Candidates come from
 * plain greedy rows, from a template row followed by greedy rows, and from the template row
 * repeated at several pitches. The template is the fullest row found in the baseline sheets. The
 * caller's best layout is reached through a pointer in the context and is overwritten whenever a
 * candidate wins, so the order of offers can affect the result.
 */
#include "nesting/contour/internal/repeated_row_layouts.h"

#include "nesting/contour/internal/row_compaction.h"

#include <algorithm>
#include <cmath>

namespace qor {

namespace {

constexpr double kRowLayoutEps = GEOMETRY_EPSILON;

// Keeps the sheet's bounds, placed area and placement list in step; placing a part by any other
// route would leave them disagreeing. Outline-only placements widen the outline bounds but not the
// frame bounds.
void add_to_sheet(WorkerSheet& sheet, const PreparedPlacementPart& part, std::size_t index, double x, double y) {
  WorkerPlacement placement = make_worker_placement(part, index, x, y);
  sheet.outline_bounds = union_bounds(sheet.outline_bounds, placement.outline_bounds);
  if (!placement.outline_only) sheet.frame_bounds = union_bounds(sheet.frame_bounds, placement.frame_bounds);
  sheet.placed_area += part.area;
  sheet.placements.push_back(std::move(placement));
}

struct GreedyRows {
  // Indices into parts, in the order they were tried.
  std::vector<std::uint64_t> remaining;
  std::uint64_t rows = 0;      // closed rows plus the last one when it has members
  std::uint64_t capacity = 0;  // members of the fullest row
};

// The parts in order, each leftmost on the current row, a new row when it
// does not fit; a part that fits no empty row is left out.
GreedyRows place_greedy_rows(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                             const std::vector<std::size_t>& order, double start_y, const PolygonBounds& bin,
                             double gap) {
  GreedyRows out;
  double row_y = start_y;
  double row_height = 0.0;
  std::uint64_t members = 0;
  for (std::size_t index : order) {
    const PreparedPlacementPart& part = parts[index];
    double x = 0.0;
    double y = 0.0;
    PolygonBounds frame;
    // row_y is the lower edge of the part's effective bounds, so all parts of a row share a base
    // line.
    bool placed = place_leftmost_in_row(sheet, part, bin, row_y, 0.0, x, y, frame);
    // Only a row with members is closed. A part that also fails on the fresh row leaves members at
    // zero, so the next failure does not move row_y up again.
    if (!placed && members > 0) {
      ++out.rows;
      // The next row clears the tallest member. With heights 2 and 3 and a gap of 0.5, it starts
      // 3.5 higher.
      row_y += std::max(row_height, 0.0) + gap;
      row_height = 0.0;
      members = 0;
      placed = place_leftmost_in_row(sheet, part, bin, row_y, 0.0, x, y, frame);
    }
    if (!placed) {
      out.remaining.push_back(index);
      continue;
    }
    add_to_sheet(sheet, part, index, x, y);
    const PolygonBounds& b = effective_bounds(sheet.placements.back());
    row_height = std::max(row_height, b.valid ? b.height() : part.render_height);
    out.capacity = std::max(out.capacity, ++members);
  }
  // Five parts at two per row close two rows in the loop, and the last, half-filled one is counted
  // here, giving three.
  if (members > 0) ++out.rows;
  return out;
}

// Takes the sheet by value and measures used_length at once, so every move of a placement must be
// finished before the call. The remaining indices are sorted so their order does not depend on how
// the layout was built.
RepeatedLayout one_sheet_layout(WorkerSheet sheet, std::vector<std::uint64_t> remaining, std::uint64_t capacity,
                                std::uint64_t rows) {
  sheet.used_length = sheet_used_length(sheet);
  RepeatedLayout layout;
  layout.sheets.push_back(std::move(sheet));
  std::sort(remaining.begin(), remaining.end());
  layout.remaining = std::move(remaining);
  layout.capacity = capacity;
  layout.template_rows = rows;
  return layout;
}

bool all_used(const std::vector<bool>& used) {
  return std::all_of(used.begin(), used.end(), [](bool u) { return u; });
}

}  // namespace

bool same_rotation_degrees(double a, double b) {
  const auto reduce = [](double v) {
    double r = std::fmod(v, 360.0);
    if (r < 0.0) r += 360.0;
    return r;
  };
  const double d = std::fabs(reduce(a) - reduce(b));
  return d < 0.01 || std::fabs(d - 360.0) < 0.01;
}

// Picks the row with the most valid members over all sheets, and on equal counts the narrower one.
// Slots are stored relative to the lower left corner of the row's box, so the row can be replayed
// at any height. On failure out is left empty.
bool extract_row_template(const std::vector<WorkerSheet>& sheets, double tolerance, RowTemplate& out) {
  out = {};
  const WorkerSheet* best_sheet = nullptr;
  std::vector<std::size_t> best_members;
  PolygonBounds best_box;
  for (const WorkerSheet& sheet : sheets) {
    for (const PlacementRow& row : group_placements_into_rows(sheet, tolerance)) {
      if (row.indices.size() < 2) continue;
      std::vector<std::size_t> members;
      PolygonBounds box;
      for (std::size_t i : row.indices) {
        const PolygonBounds& b = effective_bounds(sheet.placements[i]);
        // Members without valid bounds are dropped, so a row of three may count as two, or fall
        // below the minimum and be skipped.
        if (!b.valid) continue;
        members.push_back(i);
        box = union_bounds(box, b);
      }
      if (members.size() < 2) continue;
      const bool better = best_sheet == nullptr || members.size() > best_members.size() ||
                          (members.size() == best_members.size() && box.width() < best_box.width() - kRowLayoutEps);
      if (better) {
        best_sheet = &sheet;
        best_members = std::move(members);
        best_box = box;
      }
    }
  }
  if (best_sheet == nullptr || !(best_box.height() > 0.0)) return false;
  // Slots run from left to right, which is the order in which they are later filled.
  std::stable_sort(best_members.begin(), best_members.end(), [&](std::size_t a, std::size_t b) {
    return effective_bounds(best_sheet->placements[a]).min_x < effective_bounds(best_sheet->placements[b]).min_x;
  });
  for (std::size_t i : best_members) {
    const WorkerPlacement& p = best_sheet->placements[i];
    const PolygonBounds& b = effective_bounds(p);
    out.slots.push_back({b.min_x - best_box.min_x, b.min_y - best_box.min_y, p.rotation});
  }
  out.row_height = best_box.height();
  out.row_width = best_box.width();
  if (out.slots.size() > 1) return true;
  out = {};
  return false;
}

// Slides the part along the row and takes the leftmost x the sheet accepts. The outputs are
// translations for the part, not box corners, and are written only on success.
bool place_leftmost_in_row(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                           const PolygonBounds& bin_bounds, double y, double gap, double& out_x, double& out_y,
                           PolygonBounds& out_frame) {
  const PolygonBounds frame0 = render_frame_bounds(part, 0.0, 0.0);
  const PolygonBounds eff0 = effective_part_bounds(part, 0.0, 0.0);
  if (!frame0.valid || !eff0.valid || !bin_bounds.valid) return false;
  const double w = eff0.width();
  const double h = eff0.height();
  if (w > bin_bounds.width() + kRowLayoutEps || h > bin_bounds.height() + kRowLayoutEps ||
      bin_bounds.max_x - w < bin_bounds.min_x - kRowLayoutEps) {
    return false;
  }
  const double ty = y - eff0.min_y;
  const auto accepted = [&](double a, PolygonBounds& frame) {
    // The sweep works on the left edge of the effective bounds; subtracting eff0.min_x turns that
    // into a translation. A part whose bounds start at -1 needs a shift of 5 to have its edge at
    // 4.
    const double tx = a - eff0.min_x;
    frame = render_frame_bounds(part, tx, ty);
    return frame.valid && sheet_accepts_part_at(sheet, part, bin_bounds, gap, tx, ty);
  };
  const LeftmostPosition at = sweep_leftmost_position(bin_bounds.min_x, bin_bounds.max_x - w, std::max(w, h),
                                                      std::numeric_limits<double>::infinity(), accepted);
  if (!at.found) return false;
  out_x = at.x - eff0.min_x;
  out_y = ty;
  out_frame = at.frame;
  return true;
}

// Fills one slot of a template row whose base is at r, with the first unused part the sheet
// accepts. Neither sheet nor used changes when no part fits.
bool place_template_slot(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                         std::vector<bool>& used, const RowTemplateSlot& slot, double r,
                         const PolygonBounds& bin_bounds, double gap) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!used[i] && same_rotation_degrees(parts[i].rotation, slot.rotation)) candidates.push_back(i);
  }
  // Parts with another rotation are tried only after all matching ones; they keep their own
  // rotation and are aligned by the lower left corner of their bounds.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!used[i] && !same_rotation_degrees(parts[i].rotation, slot.rotation)) candidates.push_back(i);
  }
  for (std::size_t i : candidates) {
    const PreparedPlacementPart& part = parts[i];
    const PolygonBounds eff0 = effective_part_bounds(part, 0.0, 0.0);
    if (!render_frame_bounds(part, 0.0, 0.0).valid || !eff0.valid) continue;
    const double x = bin_bounds.min_x + slot.dx - eff0.min_x;
    const double y = r + slot.dy - eff0.min_y;
    if (!render_frame_bounds(part, x, y).valid || !sheet_accepts_part_at(sheet, part, bin_bounds, gap, x, y)) continue;
    add_to_sheet(sheet, part, i, x, y);
    used[i] = true;
    return true;
  }
  return false;
}

// Lists the row distances to try, from touching rows plus the gap upwards. For height 2.4 and gap
// 0 the step is 0.1 and the limit 3.24, giving nine pitches from 2.4 to 3.2.
std::vector<double> row_template_pitches(double row_height, double gap) {
  const double step = std::clamp(row_height / 24.0, 0.01, 0.1);
  const double p0 = row_height + gap;
  const double p1 = p0 + std::max(0.35 * row_height, 3.0 * gap);
  std::vector<double> out;
  for (int k = 0;; ++k) {
    const double p = p0 + k * step;
    if (p > p1 + kRowLayoutEps) break;
    out.push_back(p);
  }
  return out;
}

void build_repeated_row_layouts(const std::vector<PreparedPlacementPart>& parts,
                                const std::vector<WorkerSheet>& baseline, const PolygonBounds& bin,
                                double bin_area, double bin_width, double spacing,
                                const std::function<void(RepeatedLayout)>& offer) {
  // Small or mixed batches produce no offers, as slots are filled on the assumption that parts are
  // interchangeable.
  if (parts.size() < 6 || !bin.valid || bin_area <= kRowLayoutEps || bin_width <= kRowLayoutEps) return;
  for (const PreparedPlacementPart& p : parts) {
    if (p.source_id != parts.front().source_id || p.key != parts.front().key) return;
  }
  const double gap = std::max(spacing, 0.0);
  std::vector<std::size_t> all(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) all[i] = i;

  {
    WorkerSheet sheet;
    GreedyRows rows = place_greedy_rows(sheet, parts, all, bin.min_y, bin, gap);
    if (!sheet.placements.empty()) {
      // Has to run before one_sheet_layout, which reads the used length from the sheet it is
      // given.
      lift_rows(sheet, parts, bin, 0.0);
      offer(one_sheet_layout(std::move(sheet), std::move(rows.remaining), rows.capacity, rows.rows));
    }
  }

  RowTemplate row_template;
  if (!extract_row_template(baseline, gap, row_template)) return;
  const std::vector<double> pitches = row_template_pitches(row_template.row_height, gap);
  const std::size_t slots = row_template.slots.size();

  // First family: one template row at the bottom, then greedy rows starting one pitch above it.
  for (double p : pitches) {
    WorkerSheet sheet;
    std::vector<bool> used(parts.size(), false);
    std::size_t filled = 0;
    for (const RowTemplateSlot& slot : row_template.slots) {
      if (all_used(used)) break;
      if (place_template_slot(sheet, parts, used, slot, bin.min_y, bin, 0.0)) ++filled;
    }
    // With enough parts for a whole row, every slot must be filled: 8 parts and 3 slots need all
    // 3. With fewer parts than slots, two filled slots are enough.
    if (filled < 2 || (parts.size() >= slots && filled != slots)) continue;
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!used[i]) rest.push_back(i);
    }
    GreedyRows rows = place_greedy_rows(sheet, parts, rest, bin.min_y + p, bin, gap);
    if (sheet.placements.empty()) continue;
    lift_rows(sheet, parts, bin, 0.0);
    offer(one_sheet_layout(std::move(sheet), std::move(rows.remaining), slots, 1 + rows.rows));
  }

  // Second family: the template row repeated at a fixed pitch until the parts run out or a row
  // takes none. Partly filled rows are allowed here.
  for (double p : pitches) {
    WorkerSheet sheet;
    std::vector<bool> used(parts.size(), false);
    std::uint64_t rows = 0;
    for (std::size_t k = 0; !all_used(used); ++k) {
      std::size_t filled = 0;
      for (const RowTemplateSlot& slot : row_template.slots) {
        if (all_used(used)) break;
        // The row base is computed from k instead of being added up, so rounding errors do not
        // build up over many rows.
        if (place_template_slot(sheet, parts, used, slot, static_cast<double>(k) * p + bin.min_y, bin, 0.0)) ++filled;
      }
      if (filled == 0) break;
      ++rows;
    }
    if (sheet.placements.empty()) continue;
    std::vector<std::uint64_t> remaining;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!used[i]) remaining.push_back(i);
    }
    lift_rows(sheet, parts, bin, 0.0);
    offer(one_sheet_layout(std::move(sheet), std::move(remaining), slots, rows));
  }
}

// Scores a layout, where lower fitness is better, and swaps it in if it wins. Requires a positive
// bin width, which the entry point ensures.
void select_repeated_layout(RepeatedLayoutContext& context, RepeatedLayout offered) {
  if (offered.sheets.empty()) return;
  RepeatedLayout& kept = *context.kept;
  RepeatedLayout& l = offered;
  l.height = l.sheets.front().used_length;
  // The whole kept layout is replaced on a win, so the baseline height has to be carried over
  // first.
  l.baseline_height = kept.baseline_height;
  l.sheet_fitness = 1.0 + (l.height > kRowLayoutEps ? l.height / context.bin_width : 0.0);
  l.compactness = repeated_compactness_score(l.sheets.front(), context.bin_bounds, context.bin_area,
                                             context.bin_width, context.spacing);
  l.sheet_fitness += l.compactness.adjustment;
  // Each part left over costs 2. Three left over at height 5 in a bin 10 wide score 6 + 1.5 = 7.5
  // before the compactness adjustment.
  l.fitness = 2.0 * static_cast<double>(l.remaining.size()) + l.sheet_fitness;
  l.valid = true;
  // A layout wins if nothing valid is kept, on lower fitness, or on less height at equal fitness.
  // The last case lets a clearly shorter layout win despite worse fitness, if it leaves no more
  // parts over and needs at most one extra row. For a bin 20 wide it must be more than 0.2
  // shorter.
  const bool replace =
      !kept.valid || kept.fitness > l.fitness + kRowLayoutEps ||
      (std::fabs(l.fitness - kept.fitness) < kRowLayoutEps && kept.height - kRowLayoutEps > l.height) ||
      (l.remaining.size() <= kept.remaining.size() && l.compactness.rows <= kept.compactness.rows + 1 &&
       kept.height > l.height + std::max(0.01 * context.bin_width, 0.08));
  if (replace) kept = std::move(l);
}

void run_repeated_row_layouts(RepeatedLayout& best, const std::vector<PreparedPlacementPart>& parts,
                              const std::vector<WorkerSheet>& baseline, const PolygonBounds& bin_bounds,
                              double bin_area, double bin_width, double spacing) {
  // The same tests as in the builder, repeated so that a rejected batch leaves best untouched,
  // including its baseline height.
  if (parts.size() < 6 || !bin_bounds.valid || bin_area <= kRowLayoutEps || bin_width <= kRowLayoutEps) return;
  for (const PreparedPlacementPart& p : parts) {
    if (p.source_id != parts.front().source_id || p.key != parts.front().key) return;
  }
  for (const WorkerSheet& sheet : baseline) best.baseline_height += sheet.used_length;
  RepeatedLayoutContext context{&best, bin_width, bin_bounds, bin_area, spacing};
  // The context lives on this stack frame; that works because the builder calls offer only while
  // it runs and does not store it.
  build_repeated_row_layouts(parts, baseline, bin_bounds, bin_area, bin_width, spacing,
                             [&context](RepeatedLayout l) { select_repeated_layout(context, std::move(l)); });
}

}  // namespace qor
