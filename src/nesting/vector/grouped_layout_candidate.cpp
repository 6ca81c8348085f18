/*
 * Builds layouts from group blocks and decides which of two layouts is better. Blocks are taken in
 * the order given: each orientation is tried by filling, attaching or appending below on the open
 * sheet, the best option replaces that sheet, and a new sheet is started when none suits and the
 * limit allows it. The sheets then go through one shared step that applies the sheet limit,
 * compacts rows and measures the result. Options are built on copies, so a rejected one leaves the
 * open sheet as it was.
 */
#include "nesting/vector/internal/grouped_layout_candidate.h"

#include "nesting/vector/internal/block_positions.h"
#include "nesting/vector/internal/block_row_compaction.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace qor {

namespace {

constexpr double kLengthSlack = 1e-9;
constexpr double kTie = 1e-6;

// Open-sheet length after taking an option: the used length, at least 0.
double open_sheet_length(const VectorNestingSheet& sheet) { return std::max(0.0, placement_set_length(sheet)); }

void close_sheet(VectorNestingSheet& open, std::vector<VectorNestingSheet>& finished) {
  open.used_length = std::max(open.used_length, placement_set_length(open));
  finished.push_back(std::move(open));
  open = VectorNestingSheet{};
}

// Running state of the sequence. The offset is 0 while the open sheet is empty and otherwise that
// sheet's length plus the gap; whoever replaces the open sheet must update the offset with it.
struct SequenceState {
  std::vector<VectorNestingSheet> finished;
  VectorNestingSheet open;
  double offset = 0.0;  // top edge of the next appended block
  std::uint64_t rotated = 0;
  std::uint64_t fit = 0;
  std::uint64_t compact_overlaps = 0;
  std::uint64_t appended = 0;
};

void take_option(SequenceState& s, BlockOption option) {
  s.open = std::move(option.sheet);
  s.offset = option.next_offset;
  s.open.used_length = open_sheet_length(s.open);
  if (option.kind == BlockOptionKind::fit) {
    ++s.fit;
    if (option.length > s.offset + kTie) ++s.compact_overlaps;
  } else {
    ++s.appended;
  }
  if (option.angle_distance > kTie) ++s.rotated;
}

bool stop(const GroupedBackendContext& context) {
  if (!context.cancel_requested()) return false;
  if (context.cancelled) *context.cancelled = true;
  return true;
}

}  // namespace

// Clamps what the request gives: a gap of -3 becomes 0 and a length limit of 0 becomes 0.01. The
// context keeps pointers to both arguments, so they must outlive it.
GroupedBackendContext make_grouped_backend_context(const gui::ExperimentalContourBackendRequest& request,
                                                   const gui::ExperimentalContourBackendCallbacks& callbacks) {
  GroupedBackendContext c;
  c.request = &request;
  c.callbacks = &callbacks;
  c.max_length = std::max(request.max_length, 0.01);
  c.gap = std::max(request.gap, 0.0);
  c.side_allowance = sheet_side_allowance(request.outlines_reach_sheet_sides, c.gap);
  return c;
}

// The block's box goes to x 0 with its top edge at the offset: with min_y 5 and offset 120 it
// moves by 115. Without a valid box, just the offset is applied.
VectorNestingSheet append_block_below(const VectorNestingSheet& open_sheet, const GroupBlockOrientation& orientation,
                                      double offset, double side_allowance) {
  VectorNestingSheet copy = open_sheet;
  const PolygonBounds b = placement_set_sheet_box(orientation.members, side_allowance);
  const double dx = b.valid ? -b.min_x : 0.0;
  const double dy = b.valid ? offset - b.min_y : offset;
  append_placement_set(copy, orientation.members, dx, dy);
  copy.used_length = std::max(copy.used_length, placement_set_length(copy));
  return copy;
}

// Drops a sheet over the length limit, otherwise keeps the better of it and the held option.
// Shorter length comes first; at equal length a fit beats an append, then the narrower sheet, the
// smaller turn and the lower angle decide. A length of 280 thus beats 300 whatever the kinds, and
// on a full tie the earlier option stays.
void consider_block_option(const GroupedBackendContext& context, std::optional<BlockOption>& best,
                           VectorNestingSheet sheet, BlockOptionKind kind, const GroupBlockOrientation& orientation) {
  const double length = placement_set_length(sheet);
  if (length > context.max_length + kLengthSlack) return;
  const PolygonBounds b = placement_set_bounds(sheet);
  const double width = b.valid ? b.max_x - b.min_x : context.sheet_w();
  if (best) {
    bool better = false;
    if (std::fabs(length - best->length) > kTie) {
      better = length < best->length;
    } else if (kind != best->kind) {
      better = kind == BlockOptionKind::fit;
    } else if (std::fabs(width - best->width) > kTie) {
      better = width < best->width;
    } else if (std::fabs(orientation.angle_distance - best->angle_distance) > kTie) {
      better = orientation.angle_distance < best->angle_distance;
    } else {
      better = orientation.angle < best->angle;
    }
    if (!better) return;
  }
  BlockOption option;
  option.kind = kind;
  option.sheet = std::move(sheet);
  option.length = length;
  // The next block starts one gap below: length 280 and gap 5 give 285.
  option.next_offset = length + context.gap;
  option.width = width;
  option.angle = orientation.angle;
  option.angle_distance = orientation.angle_distance;
  best = std::move(option);
}

// Returns nothing only when cancelled; a block that fits nowhere is listed as unplaced and the run
// goes on. The counter pointers may be null and are written only on success.
std::optional<GroupedLayoutCandidate> place_group_blocks_in_sequence(const GroupedBackendContext& context,
                                                                     const std::vector<GroupBlock>& blocks,
                                                                     std::uint64_t* rotated, std::uint64_t* fit,
                                                                     std::uint64_t* compact_overlaps,
                                                                     std::uint64_t* appended) {
  std::vector<VectorNestingUnplaced> unplaced;
  if (context.group_unplaced) unplaced = *context.group_unplaced;
  SequenceState s;
  const double sheet_w = context.sheet_w();
  for (const GroupBlock& block : blocks) {
    if (stop(context)) return std::nullopt;
    std::optional<BlockOption> best;
    for (const GroupBlockOrientation& o : block.orientations) {
      if (stop(context)) return std::nullopt;
      if (!s.open.placements.empty()) {
        VectorNestingSheet filled = s.open;
        if (fill_into_block(filled, o.members, sheet_w, context.max_length, context.gap, context.side_allowance)) {
          consider_block_option(context, best, std::move(filled), BlockOptionKind::fit, o);
        }
        VectorNestingSheet attached = s.open;
        if (attach_to_block(attached, o.members, sheet_w, context.max_length, context.gap, context.side_allowance)) {
          consider_block_option(context, best, std::move(attached), BlockOptionKind::fit, o);
        }
        if (s.offset + o.height > context.max_length + kLengthSlack) continue;
      }
      consider_block_option(context, best, append_block_below(s.open, o, s.offset, context.side_allowance), BlockOptionKind::append, o);
    }
    if (!best && !s.open.placements.empty()) {
      // A limit of 0 means no limit. With a limit of 3 and two finished sheets, the open one is
      // the third and no further sheet may be started.
      const bool last_sheet =
          context.max_sheets() > 0 && s.finished.size() + 1 >= static_cast<std::size_t>(context.max_sheets());
      // On the last sheet the request allows, the open sheet stays open for
      // the next blocks; the empty sheet then only tells whether the block is
      // left out for the limit or fits no sheet at all.
      if (!last_sheet) {
        close_sheet(s.open, s.finished);
        s.offset = 0.0;
      }
      for (const GroupBlockOrientation& o : block.orientations) {
        consider_block_option(context, best, append_block_below(VectorNestingSheet{}, o, 0.0, context.side_allowance),
                              BlockOptionKind::append, o);
      }
      if (best && last_sheet) {
        // The block would fit an empty sheet, so its members are listed one by one under the limit
        // reason, and later, smaller blocks can still use the open sheet.
        for (const VectorNestingPlacement& p : block.members.placements) {
          unplaced.push_back({p.name, p.id.empty() ? p.name : p.id, kSheetLimitReason});
        }
        continue;
      }
    }
    if (best) {
      take_option(s, std::move(*best));
      continue;
    }
    VectorNestingUnplaced item;
    item.name = "group-block-" + std::to_string(block.index);
    item.reason = "group block does not fit";
    unplaced.push_back(std::move(item));
  }
  if (!s.open.placements.empty()) close_sheet(s.open, s.finished);
  if (stop(context) || (context.cancelled && *context.cancelled)) return std::nullopt;
  if (rotated) *rotated = s.rotated;
  if (fit) *fit = s.fit;
  if (compact_overlaps) *compact_overlaps = s.compact_overlaps;
  if (appended) *appended = s.appended;
  return make_layout_candidate(context, std::move(s.finished), std::move(unplaced), s.rotated, s.fit + s.appended);
}

GroupedLayoutCandidate make_layout_candidate(const GroupedBackendContext& context,
                                             std::vector<VectorNestingSheet> sheets,
                                             std::vector<VectorNestingUnplaced> unplaced, std::uint64_t rotated_blocks,
                                             std::uint64_t placed_blocks) {
  // Trimming comes before compaction and measuring, so the height, area and placed count describe
  // just the sheets that are kept.
  if (context.max_sheets() > 0 && sheets.size() > static_cast<std::size_t>(context.max_sheets())) {
    VectorNestingResult limited;
    limited.sheets = std::move(sheets);
    limited.unplaced = std::move(unplaced);
    drop_sheets_beyond_limit(limited, context.max_sheets());
    sheets = std::move(limited.sheets);
    unplaced = std::move(limited.unplaced);
  }
  GroupedLayoutCandidate c;
  c.valid = !sheets.empty();
  c.sheet_count = sheets.size();
  c.rotated_blocks = rotated_blocks;
  c.placed_blocks = placed_blocks;
  for (VectorNestingSheet& sheet : sheets) {
    // Runs before the lengths are taken, because moving rows can change them.
    compact_rows_upward(sheet, context.sheet_w(), context.max_length, context.gap, context.side_allowance);
  }
  for (const VectorNestingSheet& sheet : sheets) {
    c.placed += sheet.placements.size();
    const double length = placement_set_length(sheet);
    // Sheets of 200 by 300 and 150 by 100 (width by length) give height 300, total length 400,
    // width 200 and area 60000 + 15000 = 75000.
    c.height = std::max(c.height, length);
    c.total_length += length;
    const PolygonBounds b = placement_set_bounds(sheet);
    if (b.valid) {
      const double w = b.max_x - b.min_x;
      c.width = std::max(c.width, w);
      c.area += w * length;
    }
  }
  c.sheets = std::move(sheets);
  c.unplaced = std::move(unplaced);
  return c;
}

// Ranks by fewest unplaced items, then most placed, then fewest sheets, then the sizes below. A
// full tie is false both ways, so a caller that asks whether a newcomer is better keeps what it
// has.
bool is_better_layout_candidate(const GroupedLayoutCandidate& a, const GroupedLayoutCandidate& b) {
  if (!b.valid) return a.valid;
  if (!a.valid) return false;
  if (a.unplaced.size() != b.unplaced.size()) return a.unplaced.size() < b.unplaced.size();
  if (a.placed != b.placed) return a.placed > b.placed;
  if (a.sheet_count != b.sheet_count) return a.sheet_count < b.sheet_count;
  for (const auto& [x, y] : {std::pair{a.height, b.height}, std::pair{a.total_length, b.total_length},
                             std::pair{a.area, b.area}, std::pair{a.width, b.width}}) {
    // The first size that differs by more than the tolerance decides: heights 300 and 300.0000001
    // pass on to total length.
    if (std::fabs(x - y) > kTie) return x < y;
  }
  return false;
}

}  // namespace qor
