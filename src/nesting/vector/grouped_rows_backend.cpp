/*
 * Nests each group by itself, then lays the resulting sheets out together as blocks. Every group
 * sheet feeds two lists: one takes it as a whole, the other takes the blocks planned from it. Each
 * list is laid out both by the block solver and by placing its blocks one after another, and the
 * best of these layouts becomes the result. Both lists must be complete and sorted before the
 * layouts start, because the solver names blocks by list position. Cancellation is tested between
 * the stages.
 */
#include "nesting/vector/internal/grouped_rows_backend.h"

#include "core/stopwatch.h"
#include "nesting/contour/contour_backend.h"
#include "nesting/vector/internal/group_backend_cache.h"
#include "nesting/vector/internal/group_block_planning.h"
#include "nesting/vector/internal/group_block_solver.h"
#include "nesting/vector/internal/grouped_layout_candidate.h"
#include "platform/usable_cores.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace qor {

namespace {

using gui::ExperimentalContourBackendRequest;
using gui::ExperimentalContourBackendResult;

// What the summary line reports besides the block counters.
struct GroupedSummary {
  std::uint64_t groups = 0;
  std::uint64_t group_sheets = 0;
  std::uint64_t row_blocks = 0;
  std::uint64_t compound_blocks = 0;
  std::uint64_t ordered_chunk_blocks = 0;
  std::uint64_t split_sheets = 0;
  // Filled from the split list alone; the whole list is laid out with a context that has not been
  // given these counters.
  GroupBlockCounters blocks;
  std::uint64_t boundaries = 0;
  std::uint64_t boundary_vertices = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  // Wall time over both solver attempts, not the sum of the two, so attempts side by side are not
  // counted twice.
  std::uint64_t block_layout_ms = 0;
  std::int32_t block_parallel = 0;
  // Stays skipped when neither attempt ran; otherwise selected when the solver's layout won and
  // fallback when another did.
  const char* block_solver = "skipped";
  const char* source = "none";
  std::optional<GroupedLayoutCandidate> sequential;
  std::optional<GroupedLayoutCandidate> split_candidate;
  std::optional<GroupedLayoutCandidate> whole_candidate;
  // Points into split_candidate or whole_candidate above, so once it is set those must not be
  // replaced, nor the struct copied or moved.
  const GroupedLayoutCandidate* block_candidate = nullptr;
  GroupedLayoutCounters sequential_counters;
  // Its chosen pointer refers to a candidate held elsewhere, either in this struct or in the
  // unsplit layout local to run_grouped_backend.
  GroupedLayoutChoice choice;
};

// Collects the line piece by piece. Keys carry their own leading space and equals sign, and
// lengths are printed with six decimals: 12.5 becomes 12.500000.
class SummaryWriter {
 public:
  void count(const char* key, std::uint64_t v) { append("%s%" PRIu64, key, v); }
  void length(const char* key, double v) { append("%s%f", key, v); }
  void text(const char* key, const char* v) { append("%s%s", key, v); }
  std::string line;

 private:
  template <typename... A>
  void append(const char* format, A... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    // snprintf returns the length the full text needed, which can exceed the buffer: a result of
    // 600 is cut to the 511 characters actually written. An error, as a negative value, adds
    // nothing.
    if (n > 0) line.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
  }
};

std::string summary_line(const GroupedSummary& s) {
  SummaryWriter w;
  w.count("groups=", s.groups);
  w.count(" group_sheets=", s.group_sheets);
  w.count(" row_blocks=", s.row_blocks);
  w.count(" compound_blocks=", s.compound_blocks);
  w.count(" ordered_chunk_blocks=", s.ordered_chunk_blocks);
  w.count(" split_sheets=", s.split_sheets);
  std::string order = "footprint-desc+orient";
  if (s.choice.block_solver) order += "+block-solver";
  if (s.choice.unsplit_baseline) order += "+unsplit-baseline";
  w.text(" order=", order.c_str());
  w.count(" orientation_variants=", s.blocks.orientation_variants);
  w.text(" block_solver=", s.block_solver);
  w.count(" block_contours=", s.blocks.block_contours);
  w.count(" block_vertices=", s.blocks.block_vertices);
  w.count(" block_components=", s.blocks.block_components);
  w.count(" block_component_vertices=", s.blocks.block_component_vertices);
  w.count(" block_loops=", s.blocks.block_loops);
  w.count(" block_hulls=", s.blocks.block_hulls);
  w.text(" block_solver_boundary=silhouette", "");
  w.count(" block_solver_boundaries=", s.boundaries);
  w.count(" block_solver_boundary_vertices=", s.boundary_vertices);
  w.count(" group_cache_hits=", s.cache_hits);
  w.count(" group_cache_misses=", s.cache_misses);
  w.count(" block_contour_ms=", s.blocks.block_contour_ms);
  w.count(" block_layout_ms=", s.block_layout_ms);
  w.line += " block_parallel=" + std::to_string(s.block_parallel);
  // Stands in for a candidate that was not made, so its keys still appear in the line with default
  // values.
  const GroupedLayoutCandidate empty;
  const GroupedLayoutCandidate& seq = s.sequential ? *s.sequential : empty;
  w.length(" sequential_height=", seq.height);
  w.length(" sequential_area=", seq.area);
  w.count(" sequential_sheets=", seq.sheet_count);
  w.count(" sequential_placed=", seq.placed);
  w.count(" sequential_unplaced=", seq.unplaced.size());
  const GroupedLayoutCandidate& block = s.block_candidate ? *s.block_candidate : empty;
  w.length(" block_candidate_height=", block.height);
  w.text(" block_candidate_source=", s.source);
  w.length(" split_block_candidate_height=", s.split_candidate ? s.split_candidate->height : 0.0);
  w.length(" whole_block_candidate_height=", s.whole_candidate ? s.whole_candidate->height : 0.0);
  w.length(" block_candidate_area=", block.area);
  w.count(" block_candidate_sheets=", block.sheet_count);
  w.count(" block_candidate_placed=", block.placed);
  w.count(" block_candidate_unplaced=", s.block_candidate ? block.unplaced.size() : 0);
  w.count(" rotated_blocks=", s.choice.counters.rotated);
  w.count(" hole_fits=", s.choice.counters.fit);
  w.count(" compact_overlaps=", s.choice.counters.compact_overlaps);
  w.count(" appended=", s.choice.counters.appended);
  const GroupedLayoutCandidate& chosen = s.choice.chosen ? *s.choice.chosen : empty;
  w.length(" selected_height=", chosen.height);
  w.length(" selected_area=", chosen.area);
  return w.line;
}

bool cancel_requested(const gui::ExperimentalContourBackendCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

// Builds the request for one group. The group backend and the cache key both work from it, so a
// request setting that matters to a group's nesting has to be copied here.
ExperimentalContourBackendRequest one_shape_request(const ExperimentalContourBackendRequest& request,
                                                    const ContourShape& shape) {
  ExperimentalContourBackendRequest one;
  one.shapes = {shape};
  one.sheet_w = request.sheet_w;
  one.max_length = request.max_length;
  one.gap = request.gap;
  one.placement_step = request.placement_step;
  one.max_sheets = request.max_sheets;
  one.default_rotations = request.default_rotations;
  one.max_candidates = request.max_candidates;
  one.cancel = request.cancel;
  // The block stage holds a block's drawn rings on the sheet and lets its
  // grown outlines reach past the sides as far as the group stage did.
  one.outlines_reach_sheet_sides = request.outlines_reach_sheet_sides;
  return one;
}

// Notes "a" and "b" become "a; b"; an empty note adds no separator.
void append_notes(std::string& notes, const std::string& more) {
  if (more.empty()) return;
  if (!notes.empty()) notes += "; ";
  notes += more;
}

bool within(double a, double b) { return std::fabs(a - b) <= 1e-6; }

// Both attempts; the whole-sheet one on a thread of its own when both lists
// hold 2 blocks and the machine 2 threads. A thread that cannot be started
// leaves that attempt to the calling thread.
void run_solver_attempts(const GroupedBackendContext& split_context, const GroupedBackendContext& whole_context,
                         const std::vector<GroupBlock>& split, const std::vector<GroupBlock>& whole,
                         const GroupedBackendOptions& options,
                         GroupedBlockSolverAttempt& split_attempt, GroupedBlockSolverAttempt& whole_attempt,
                         std::int32_t& parallel) {
  const std::uint64_t hardware = options.hardware_threads ? options.hardware_threads : usable_core_count();
  parallel = 0;
  if (split.size() >= 2 && whole.size() >= 2 && hardware >= 2) {
    std::exception_ptr failure;
    // The job catches everything because an exception leaving a thread function ends the program;
    // it is kept in failure and thrown again after the join. The job holds references to objects
    // of this function and its caller, so the join must come before this function is left.
    auto job = [&whole_context, &whole, &whole_attempt, &failure] {
      try {
        whole_attempt = solve_group_block_attempt(whole_context, whole);
      } catch (...) {
        failure = std::current_exception();
      }
    };
    std::thread worker;
    try {
      worker = options.start_thread ? options.start_thread(job) : std::thread(job);
      // Set only once the thread exists. If starting it throws system_error, the value is 0 and
      // both attempts run one after the other below.
      parallel = 1;
    } catch (const std::system_error&) {
      parallel = 0;
    }
    if (parallel == 1) {
      try {
        split_attempt = solve_group_block_attempt(split_context, split);
      } catch (...) {
        // Joining first is required: destroying a joinable thread terminates the program, and the
        // worker may still be writing whole_attempt. If both attempts throw, this exception is the
        // one passed on.
        worker.join();
        throw;
      }
      // whole_attempt and failure belong to the worker until this join returns.
      worker.join();
      if (failure) std::rethrow_exception(failure);
      return;
    }
  }
  split_attempt = solve_group_block_attempt(split_context, split);
  whole_attempt = solve_group_block_attempt(whole_context, whole);
}

ExperimentalContourBackendResult run_grouped_backend(const ExperimentalContourBackendRequest& request,
                                                     const gui::ExperimentalContourBackendCallbacks& callbacks,
                                                     const GroupedBackendOptions& options) {
  ExperimentalContourBackendResult result;
  result.ok = true;
  result.backend = kGroupedVectorRowsBackendId;
  if (cancel_requested(callbacks)) return make_grouped_cancelled_result(std::move(result));

  GroupedBackendContext context = make_grouped_backend_context(request, callbacks);
  GroupedSummary s;
  GroupBlockContext block_context;
  block_context.cancel = callbacks.cancel;
  block_context.sheet_w = request.sheet_w;
  block_context.max_length = request.max_length;
  block_context.side_allowance = context.side_allowance;
  // Members of blocks that fit the sheet in no orientation, per list: the
  // layouts made of that list report them unplaced.
  std::vector<VectorNestingUnplaced> whole_left_out;
  std::vector<VectorNestingUnplaced> split_left_out;
  block_context.left_out = &whole_left_out;
  // Copied after the shared settings are filled in; the split list then gets the counters and its
  // own list of left-out members.
  GroupBlockContext counted = block_context;
  counted.counters = &s.blocks;
  counted.left_out = &split_left_out;
  std::vector<GroupBlock> whole;
  std::vector<GroupBlock> split;
  GroupBackendCache cache;

  for (const ContourShape& shape : request.shapes) {
    if (cancel_requested(callbacks)) return make_grouped_cancelled_result(std::move(result));
    ++s.groups;
    const ExperimentalContourBackendRequest one = one_shape_request(request, shape);
    // Groups with the same key are nested once: three groups of which two share a key give two
    // misses and one hit. The cache lives for this run only.
    const std::string key = vector_group_backend_cache_key(one, shape);
    ExperimentalContourBackendResult group;
    bool fresh = false;
    if (const auto it = cache.entries.find(key); it != cache.entries.end()) {
      ++cache.hits;
      group = it->second;
      rekey_cached_group_result(group, shape);
    } else {
      ++cache.misses;
      group = options.group_backend ? options.group_backend(one, callbacks)
                                    : calculate_experimental_contour_native_backend(one, callbacks);
      // A cancelled group may be incomplete and must not serve later groups.
      if (!group.layout.stats.cancelled) cache.entries.emplace(key, group);
      fresh = true;
    }
    if (cancel_requested(callbacks) || group.layout.stats.cancelled) {
      return make_grouped_cancelled_result(std::move(result));
    }
    // A cache hit did no nesting, so time, counters and notes are added just once, with the first
    // result.
    if (fresh) {
      result.elapsed_ms += group.elapsed_ms;
      for (std::size_t i = 0; i < result.extra_timings_ms.size(); ++i) {
        result.extra_timings_ms[i] += group.extra_timings_ms[i];
      }
      add_solver_counters(result.layout.stats, group.layout.stats);
      append_notes(result.summary, group.summary);
    }
    if (!group.ok) {
      // One failed group ends the run, and no layout is made from the groups done so far.
      result.ok = false;
      result.error = group.error.empty() ? "Grouped vector backend failed for group: " + shape.id
                                         : "Grouped vector backend failed for group " + shape.id + ": " + group.error;
      return result;
    }
    result.layout.unplaced.insert(result.layout.unplaced.end(), group.layout.unplaced.begin(),
                                  group.layout.unplaced.end());
    for (const VectorNestingSheet& sheet : group.layout.sheets) {
      ++s.group_sheets;
      const VectorNestingSheet normal = normalize_placement_set(sheet);
      // The sheet goes in as one block, next to the split planned from the same sheet, so that the
      // unsplit form can still win if splitting gives a worse layout.
      layout_group_block(block_context, whole, normal, false);
      const std::vector<VectorNestingSheet> planned =
          plan_group_blocks(normal, context.gap, s.compound_blocks, s.ordered_chunk_blocks);
      s.row_blocks += planned.size();
      if (planned.size() >= 2) ++s.split_sheets;
      for (const VectorNestingSheet& block : planned) {
        if (cancel_requested(callbacks)) return make_grouped_cancelled_result(std::move(result));
        layout_group_block(counted, split, block, true);
      }
    }
  }
  s.cache_hits = cache.hits;
  s.cache_misses = cache.misses;
  // Saved because result.summary is replaced by the summary line, after which these notes are
  // added again.
  const std::string group_notes = result.summary;

  // Must come before the solver attempts, whose shape ids are positions in these lists; the
  // sequential placement also follows this order.
  sort_group_blocks(whole);
  sort_group_blocks(split);
  // Has to be set before the two contexts are copied, or the copies would lack the flag.
  context.cancelled = &result.layout.stats.cancelled;
  // Both unplaced lists must stay alive until the layouts are made, since the contexts only point
  // to them.
  std::vector<VectorNestingUnplaced> split_unplaced = result.layout.unplaced;
  split_unplaced.insert(split_unplaced.end(), split_left_out.begin(), split_left_out.end());
  std::vector<VectorNestingUnplaced> whole_unplaced = result.layout.unplaced;
  whole_unplaced.insert(whole_unplaced.end(), whole_left_out.begin(), whole_left_out.end());
  GroupedBackendContext split_context = context;
  split_context.group_unplaced = &split_unplaced;
  GroupedBackendContext whole_context = context;
  whole_context.group_unplaced = &whole_unplaced;

  const auto layout_start = std::chrono::steady_clock::now();
  GroupedBlockSolverAttempt split_attempt;
  GroupedBlockSolverAttempt whole_attempt;
  run_solver_attempts(split_context, whole_context, split, whole, options, split_attempt, whole_attempt,
                      s.block_parallel);
  for (const GroupedBlockSolverAttempt* attempt : {&split_attempt, &whole_attempt}) {
    if (!attempt->ran) continue;
    s.boundaries += attempt->boundaries;
    s.boundary_vertices += attempt->boundary_vertices;
    add_solver_counters(result.layout.stats, attempt->counters);
    if (attempt->cancelled) result.layout.stats.cancelled = true;
  }
  const bool attempted = split_attempt.ran || whole_attempt.ran;
  if (attempted) s.block_layout_ms = whole_ms_since(layout_start);
  if (split_attempt.cancelled || whole_attempt.cancelled) return result;

  // Moved into the summary first: pick_block_candidate returns a pointer to one of these members.
  s.split_candidate = std::move(split_attempt.candidate);
  s.whole_candidate = std::move(whole_attempt.candidate);
  s.block_candidate = pick_block_candidate(s.split_candidate, s.whole_candidate, s.source);

  GroupedLayoutCounters& c = s.sequential_counters;
  s.sequential =
      place_group_blocks_in_sequence(split_context, split, &c.rotated, &c.fit, &c.compact_overlaps, &c.appended);
  if (!s.sequential || cancel_requested(callbacks) || result.layout.stats.cancelled) {
    return make_grouped_cancelled_result(std::move(result));
  }
  const std::optional<GroupedLayoutCandidate> unsplit = place_group_blocks_in_sequence(whole_context, whole);
  if (!unsplit || cancel_requested(callbacks) || result.layout.stats.cancelled) {
    return make_grouped_cancelled_result(std::move(result));
  }

  // unsplit must live until the sheets and unplaced parts are copied below, because the choice may
  // point to it.
  s.choice = choose_grouped_layout(*s.sequential, s.sequential_counters, *unsplit, s.block_candidate);
  s.block_solver = s.choice.block_solver ? "selected" : attempted ? "fallback" : "skipped";

  result.layout.sheets = s.choice.chosen->sheets;
  result.layout.unplaced = s.choice.chosen->unplaced;
  result.ok = !result.layout.sheets.empty();
  if (!result.ok && result.error.empty()) result.error = "Grouped vector backend produced no sheets.";
  result.summary = summary_line(s);
  append_notes(result.summary, group_notes);
  return result;
}

}  // namespace

// Starts from sequential and moves on only to a strictly better layout: first unsplit, then the
// block candidate against whichever is held. Ties therefore stay with the earlier one. The result
// points at one of the arguments, so they must outlive it.
GroupedLayoutChoice choose_grouped_layout(const GroupedLayoutCandidate& sequential,
                                          const GroupedLayoutCounters& sequential_counters,
                                          const GroupedLayoutCandidate& unsplit,
                                          const GroupedLayoutCandidate* block_candidate) {
  GroupedLayoutChoice choice;
  choice.chosen = &sequential;
  choice.counters = sequential_counters;
  if (is_better_layout_candidate(unsplit, sequential)) {
    choice.chosen = &unsplit;
    choice.unsplit_baseline = true;
    // The candidate carries only its rotated and placed block totals, so the finer counts are
    // given as 0.
    choice.counters = {unsplit.rotated_blocks, 0, 0, unsplit.placed_blocks};
  }
  if (block_candidate && is_better_layout_candidate(*block_candidate, *choice.chosen)) {
    choice.chosen = block_candidate;
    choice.block_solver = true;
    // The block layout may have beaten unsplit, whose flag would otherwise remain set.
    choice.unsplit_baseline = false;
    choice.counters = {block_candidate->rotated_blocks, block_candidate->placed_blocks, 0, 0};
  }
  return choice;
}

// The whole layout replaces the split one only if strictly better; with neither present the result
// is null and source is "none". The pointer refers into the optionals passed in.
const GroupedLayoutCandidate* pick_block_candidate(const std::optional<GroupedLayoutCandidate>& split,
                                                   const std::optional<GroupedLayoutCandidate>& whole,
                                                   const char*& source) {
  source = "none";
  const GroupedLayoutCandidate* best = nullptr;
  if (split) {
    best = &*split;
    source = "split";
  }
  if (whole && (!split || is_better_layout_candidate(*whole, *split))) {
    best = &*whole;
    source = "whole";
  }
  return best;
}

// Larger blocks come first, by area, then height, then width, with sizes within 1e-6 taken as
// equal. A block of area 500 is placed before one of 300; two that are equal in all three sizes go
// by index.
void sort_group_blocks(std::vector<GroupBlock>& blocks) {
  std::stable_sort(blocks.begin(), blocks.end(), [](const GroupBlock& a, const GroupBlock& b) {
    if (!within(a.area, b.area)) return a.area > b.area;
    if (!within(a.height, b.height)) return a.height > b.height;
    if (!within(a.width, b.width)) return a.width > b.width;
    return a.index < b.index;
  });
}

// The cancelled flag is not carried over here, so callers handle it themselves.
void add_solver_counters(VectorNestingStats& total, const VectorNestingStats& c) {
  total.input_shapes += c.input_shapes;
  total.items += c.items;
  total.position_searches += c.position_searches;
  total.rotation_variants += c.rotation_variants;
  total.rotations_rejected += c.rotations_rejected;
  total.variants_pruned += c.variants_pruned;
  total.edge_evaluations += c.edge_evaluations;
  total.grid_evaluations += c.grid_evaluations;
  total.evaluations += c.evaluations;
  total.bounds_rejections += c.bounds_rejections;
  total.materializations += c.materializations;
  total.prefilter_skips += c.prefilter_skips;
  total.ring_pair_tests += c.ring_pair_tests;
  total.collisions += c.collisions;
  total.placed += c.placed;
  total.grid_skips += c.grid_skips;
  // Summed per solver, so with two attempts side by side it can exceed the time that passed.
  total.elapsed_ms += c.elapsed_ms;
}

// ok false with an empty error tells a cancelled run from a failed one. Timings and counters
// gathered so far stay in the result.
ExperimentalContourBackendResult make_grouped_cancelled_result(ExperimentalContourBackendResult result) {
  result.ok = false;
  result.error.clear();
  result.layout.stats.cancelled = true;
  result.summary = "cancelled=1";
  return result;
}

ExperimentalContourBackendResult calculate_grouped_vector_rows_backend(
    const ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks,
    const GroupedBackendOptions& options) {
  // Only resource failures (memory, a callback's own exception) can land here.
  try {
    return run_grouped_backend(request, callbacks, options);
  } catch (const std::exception& e) {
    // Starts from a fresh result so that nothing half built is returned. An exception caught on
    // the worker thread arrives here too, as run_solver_attempts throws it again.
    ExperimentalContourBackendResult r;
    r.backend = kGroupedVectorRowsBackendId;
    r.error = std::string("Grouped vector backend failed: ") + e.what();
    return r;
  }
}

}  // namespace qor
