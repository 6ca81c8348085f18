#pragma once

// Complete layouts of group blocks as the grouped backend compares them: the
// candidate record, how one is made from finished sheets (every sheet
// compacted upward first), the strict "better" order, and the sequential
// placement that puts each block on the open sheet, fitted among what is
// there or appended below it, and opens a new sheet when it fits nowhere.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/vector/internal/group_block_layout.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qor {

// What every layout step of one grouped backend call shares.
struct GroupedBackendContext {
  const gui::ExperimentalContourBackendRequest* request = nullptr;
  const gui::ExperimentalContourBackendCallbacks* callbacks = nullptr;
  double max_length = 0.01;  // max(request max_length, 0.01)
  double gap = 0.0;          // max(request gap, 0)
  const std::vector<VectorNestingUnplaced>* group_unplaced = nullptr;  // may be null: none
  bool* cancelled = nullptr;  // the backend result's flag; may be null
  // How far a grown outline may reach past the sheet's side edges while the
  // drawn rings stay on it (placement_sheet_box).
  double side_allowance = 0.0;

  double sheet_w() const { return request ? request->sheet_w : 0.0; }
  // The request's max_sheets; 0 (no limit) when it is not positive.
  std::int32_t max_sheets() const { return request && request->max_sheets > 0 ? request->max_sheets : 0; }
  bool cancel_requested() const { return callbacks && callbacks->cancel && callbacks->cancel(); }
};

// The context of a request and its callbacks, effective length and spacing
// filled in; the side allowance is half the spacing plus kSheetSideSlack when
// the request lets outlines reach the sheet's sides.
GroupedBackendContext make_grouped_backend_context(const gui::ExperimentalContourBackendRequest& request,
                                                   const gui::ExperimentalContourBackendCallbacks& callbacks);

struct GroupedLayoutCandidate {
  bool valid = false;  // at least one sheet
  std::vector<VectorNestingSheet> sheets;
  std::vector<VectorNestingUnplaced> unplaced;
  std::uint64_t placed = 0;  // placements over all sheets
  std::uint64_t sheet_count = 0;
  std::uint64_t rotated_blocks = 0;
  std::uint64_t placed_blocks = 0;
  double height = 0.0;        // largest used length
  double total_length = 0.0;  // sum of used lengths
  double width = 0.0;         // largest used width of sheets with valid bounds
  double area = 0.0;          // sum of used width x used length of those sheets
};

enum class BlockOptionKind { fit, append };

// One way of putting the current block on the open sheet.
struct BlockOption {
  BlockOptionKind kind = BlockOptionKind::append;
  VectorNestingSheet sheet;  // the open sheet with the block on it
  double next_offset = 0.0;  // length + spacing
  double length = 0.0;
  double width = 0.0;
  double angle = 0.0;
  double angle_distance = 0.0;
};

// The blocks in list order; none when cancelled (the context's flag is then
// set). The counters are written only when the run completes. A block that
// fits nowhere on the last sheet the request allows is left out, its members
// unplaced with kSheetLimitReason, and the next blocks still try that sheet.
std::optional<GroupedLayoutCandidate> place_group_blocks_in_sequence(const GroupedBackendContext& context,
                                                                     const std::vector<GroupBlock>& blocks,
                                                                     std::uint64_t* rotated = nullptr,
                                                                     std::uint64_t* fit = nullptr,
                                                                     std::uint64_t* compact_overlaps = nullptr,
                                                                     std::uint64_t* appended = nullptr);

// Keeps the offer in `best` when it stays within the maximum length and beats
// the option there: shorter, then a fit over an append, then narrower, nearer
// the unturned angle, smaller angle.
void consider_block_option(const GroupedBackendContext& context, std::optional<BlockOption>& best,
                           VectorNestingSheet sheet, BlockOptionKind kind, const GroupBlockOrientation& orientation);

// A copy of the open sheet with the orientation's members appended so that
// their sheet box (placement_set_sheet_box) starts at (0, offset).
VectorNestingSheet append_block_below(const VectorNestingSheet& open_sheet, const GroupBlockOrientation& orientation,
                                      double offset, double side_allowance = 0.0);

// Compacts every sheet upward, then adds up the figures. Sheets past the
// request's max_sheets are dropped first, their members unplaced with
// kSheetLimitReason, so candidates are compared as the request can take them.
GroupedLayoutCandidate make_layout_candidate(const GroupedBackendContext& context,
                                             std::vector<VectorNestingSheet> sheets,
                                             std::vector<VectorNestingUnplaced> unplaced, std::uint64_t rotated_blocks,
                                             std::uint64_t placed_blocks);

// a is strictly better than b: valid, fewer unplaced, more placed, fewer
// sheets, then smaller height, total length, area and width (1e-6 apart).
bool is_better_layout_candidate(const GroupedLayoutCandidate& a, const GroupedLayoutCandidate& b);

}  // namespace qor
