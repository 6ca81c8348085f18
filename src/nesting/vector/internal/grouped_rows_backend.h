#pragma once

// The backend of the grouped vector mode: the copies of each source stay
// together. Every group is nested alone by the contour backend (identical
// groups once per call), its sheets become whole-sheet and split blocks, and
// four layouts of the blocks compete: the sequential placement of either
// list and the block solver on either list, the two solver attempts on two
// threads when both lists are long enough. Same request and result records
// as the contour backend of the mixed mode.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/vector/internal/grouped_layout_candidate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace qor {

inline constexpr const char* kGroupedVectorRowsBackendId = "grouped-vector-row-blocks";

// What a call runs on; the defaults serve every build, tests replace them.
struct GroupedBackendOptions {
  std::uint64_t hardware_threads = 0;  // 0: the machine's count
  // Starts the second solver attempt on a new thread; may throw
  // std::system_error. Empty: std::thread.
  std::function<std::thread(std::function<void()>)> start_thread;
  // Nests one group. Empty: calculate_experimental_contour_native_backend.
  std::function<gui::ExperimentalContourBackendResult(const gui::ExperimentalContourBackendRequest&,
                                                      const gui::ExperimentalContourBackendCallbacks&)>
      group_backend;
};

// Never throws for bad input; failures come back in the result, whose
// summary holds the one-line account of the run.
gui::ExperimentalContourBackendResult calculate_grouped_vector_rows_backend(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks,
    const GroupedBackendOptions& options = {});

// The four counters a layout reports in the summary.
struct GroupedLayoutCounters {
  std::uint64_t rotated = 0;
  std::uint64_t fit = 0;
  std::uint64_t compact_overlaps = 0;
  std::uint64_t appended = 0;
};

// What a call returns: the sequential baseline, the unsplit baseline when
// strictly better, the block candidate when strictly better than that.
struct GroupedLayoutChoice {
  const GroupedLayoutCandidate* chosen = nullptr;
  GroupedLayoutCounters counters;
  bool block_solver = false;
  bool unsplit_baseline = false;
};
GroupedLayoutChoice choose_grouped_layout(const GroupedLayoutCandidate& sequential,
                                          const GroupedLayoutCounters& sequential_counters,
                                          const GroupedLayoutCandidate& unsplit,
                                          const GroupedLayoutCandidate* block_candidate);

// The split attempt's candidate, the whole-sheet one when strictly better
// (or alone); source "split", "whole" or "none".
const GroupedLayoutCandidate* pick_block_candidate(const std::optional<GroupedLayoutCandidate>& split,
                                                   const std::optional<GroupedLayoutCandidate>& whole,
                                                   const char*& source);

// Stable: area, height and width descending (values 1e-6 apart equal), then index.
void sort_group_blocks(std::vector<GroupBlock>& blocks);
// Adds the seventeen solver counters (the cancelled flag aside).
void add_solver_counters(VectorNestingStats& total, const VectorNestingStats& counters);
// The result as it stands, failed, cancelled, no message, notes "cancelled=1".
gui::ExperimentalContourBackendResult make_grouped_cancelled_result(gui::ExperimentalContourBackendResult result);

}  // namespace qor
