#pragma once

// The rectangle nester: packs the bounding rectangles of a nest's items onto
// sheets of a fixed width and bounded length, keeps the best of 23 passes and
// spreads its rows across the width. Bad input never throws; every copy that
// cannot be placed comes back as an unplaced item with its reason.

#include "nesting/rect/internal/free_rects.h"
#include "nesting/nesting_records.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qor {

struct NestingLayoutResult;

// How far a nest has come: `done` of its `passes` passes are finished.
// The passes of one nest: 2 x (5 sorts + 4 shuffles) free-rectangle passes,
// then 5 shelf passes.
inline constexpr int kNestingLayoutPasses = 23;

struct NestingProgress {
  int done = 0;
  int passes = 0;
  // Every pass is done and the best result's rows are being spread across
  // the sheets (for a nest of many copies a good part of its time); the
  // report with this false and done == passes comes when the nest is done.
  bool finishing = false;
};

// A nest ended by its stop check.
class NestingCancelledError : public std::runtime_error {
 public:
  NestingCancelledError() : std::runtime_error("nesting cancelled") {}
};

class NestingLayout {
 public:
  // One copy of an item.
  struct WorkItem {
    std::string id;  // source_id, or source_id + "_" + copy index when there are several
    std::string source_id;
    std::string source_path;
    std::int32_t page_index = 0;
    std::int32_t page_count = 1;
    CropRect crop;
    float width = 0.0f;
    float height = 0.0f;
    std::string label;
  };

  // A copy as the shelf pass lays it: placed size, turn and whether it fits at all.
  struct OrientedWorkItem {
    WorkItem item;
    float width = 0.0f;
    float height = 0.0f;
    bool rotated = false;
    bool fits = false;
  };

  NestingLayout(float sheet_w, float max_length, float gap, std::int32_t max_sheets)
      : sheet_w(sheet_w), max_length(max_length), gap(gap), max_sheets(max_sheets) {}

  // The whole nest: expansion, checks, all passes, best result, finalize.
  NestingLayoutResult nest(const std::vector<NestingItem>& items) const;

  std::string describe_unplaced_reason(const WorkItem& item) const;

  // One free-rectangle pass; heuristic 0 or 1 changes only the fourth choice key.
  NestingLayoutResult pack_with_heuristic(const std::vector<WorkItem>& items, int heuristic) const;
  // The shelf pass: rows across the width in the given order.
  NestingLayoutResult pack_in_order(const std::vector<WorkItem>& items) const;
  // Spreads the rows of every sheet across the width; only x values change.
  void finalize(NestingLayoutResult& result) const;

  // Random shuffle from one process-wide generator; safe to call from several threads.
  static void reorder_for_retry(std::vector<WorkItem>& items);

  static bool choose_free_rect(const std::vector<FreeRect>& free_rects, float w, float h, int heuristic,
                               FreeRectChoice& out);
  static void split_free_rects(OpenSheet& sheet, const FreeRectChoice& choice, float placed_width,
                               float placed_height, float gap);

  // Settings, fixed when the layout is made; a run never changes them.
  float sheet_w;
  float max_length;
  float gap;  // not positive or not a number counts as 0
  std::int32_t max_sheets;

  // Optional, for a caller that shows a long nest going on: `progress` is told
  // before every pass, then (finishing) before the rows are spread and between
  // the steps of spreading them, and once the nest is done; `stop` is asked
  // before every pass, and true ends the nest with NestingCancelledError.
  std::function<void(const NestingProgress&)> progress;
  std::function<bool()> stop;
};

// The five orders of the work items, all descending by their key, used in this order.
void nesting_sort_by_area(std::vector<NestingLayout::WorkItem>& items);
void nesting_sort_by_longest_side(std::vector<NestingLayout::WorkItem>& items);
void nesting_sort_by_height(std::vector<NestingLayout::WorkItem>& items);
void nesting_sort_by_width(std::vector<NestingLayout::WorkItem>& items);
void nesting_sort_by_aspect(std::vector<NestingLayout::WorkItem>& items);

// What a free-rectangle pass knew when it stopped, for the reasons of its leftovers.
struct PassOutcome {
  const NestingLayout& layout;
  bool limit_reached = false;
  float sheet_w = 0.0f;
  float max_length = 0.0f;
  std::int32_t max_sheets = 0;
};

struct NestingLayoutResult {
  std::vector<NestingSheet> sheets;
  std::vector<NestingUnplacedItem> unplaced;
  std::int32_t score = 0;  // sheets * 1000000 + summed used length; lower is better

  NestingLayoutResult() = default;
  NestingLayoutResult(const NestingLayoutResult&) = default;
  NestingLayoutResult& operator=(const NestingLayoutResult&) = default;
  NestingLayoutResult(NestingLayoutResult&& other) noexcept = default;
  NestingLayoutResult& operator=(NestingLayoutResult&& other) noexcept { return move_assign(std::move(other)); }

  // Moving a result into itself leaves it unchanged.
  NestingLayoutResult& move_assign(NestingLayoutResult&& other) noexcept;

  void add_unplaced(const std::vector<NestingLayout::WorkItem>& items, const NestingLayout& layout);
  void add_unplaced_over_sheet_limit(const std::vector<NestingLayout::WorkItem>& items, std::int32_t max_sheets);
  void add_unplaced_from_pass(const std::vector<NestingLayout::WorkItem>& items, const PassOutcome& outcome);
};

// The score rule shared by every pass.
std::int32_t nesting_layout_score(const std::vector<NestingSheet>& sheets);

// "sheet count limit reached (max N sheets)".
std::string nesting_sheet_limit_reason(std::int32_t max_sheets);

}  // namespace qor
