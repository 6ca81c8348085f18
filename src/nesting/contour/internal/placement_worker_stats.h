#pragma once

// Counters, notes and progress lines of one ordered placement run. Every
// worker line goes through the caller's callbacks: log first, then one tick.

#include "nesting/contour/internal/nfp_cache.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {
namespace gui {

// Each member may be empty. cancel may be called from several threads at once.
struct ExperimentalContourBackendCallbacks {
  std::function<void(const std::string&)> log;
  std::function<void()> tick;
  std::function<bool()> cancel;
};

// Calls log with the line when set, then tick when set.
void emit_contour_backend_line(const ExperimentalContourBackendCallbacks& callbacks,
                               const std::string& line);

}  // namespace gui

struct PlacementWorkerStats {
  std::uint64_t elapsed_ms = 0;
  std::uint64_t nfp_ms = 0;
  std::uint64_t placement_ms = 0;
  std::uint64_t materialize_ms = 0;
  NfpCacheStats nfp;
  std::uint64_t input_parts = 0;
  std::uint64_t valid_parts = 0;
  std::uint64_t invalid_parts = 0;
  std::uint64_t sheets = 0;
  std::uint64_t placed = 0;
  std::uint64_t unplaced = 0;
  std::uint64_t bin_nfp_missing = 0;
  std::uint64_t pair_nfp_missing = 0;
  std::uint64_t final_nfp_empty = 0;
  std::uint64_t candidate_vertices = 0;
  std::uint64_t small_nfp_polygons = 0;
  std::uint64_t render_frame_rejects = 0;
  std::uint64_t first_vertices = 0;
  std::uint64_t attempts = 0;
  std::uint64_t placement_passes = 0;
  // Position searches answered from an equal failed one on the same sheet
  // (FailedSheetSearches); not in the stats text, whose counters stay as if
  // every search ran.
  std::uint64_t failed_searches_reused = 0;
  // Position searches answered from PlacementWorkerInput::known_positions; not in the stats text either.
  std::uint64_t known_positions_used = 0;
  double repeated_adjustment = 0.0;
  double repeated_empty_strip = 0.0;
  double repeated_envelope_empty = 0.0;
  double repeated_row_left_gap = 0.0;
  std::uint64_t repeated_rows = 0;
  double repeated_row_slack = 0.0;
  double repeated_sparse_last_row_slack = 0.0;
  double repeated_interlock = 0.0;
  bool repeated_template_measured = false;
  bool repeated_template_selected = false;
  std::uint64_t repeated_template_ms = 0;
  double repeated_template_fitness = 0.0;
  double repeated_baseline_fitness = 0.0;
  std::uint64_t repeated_template_capacity = 0;
  std::uint64_t repeated_template_rows = 0;
  double repeated_template_height = 0.0;
  double repeated_baseline_height = 0.0;
  bool cancelled = false;
  bool repeated_row_compaction_measured = false;
  std::uint64_t repeated_row_compaction_moves = 0;
  std::uint64_t repeated_row_compaction_ms = 0;
  std::vector<std::string> notes;
};

// Adds the note while the stats hold fewer than 8; the rest are dropped.
void add_capped_note(PlacementWorkerStats& stats, std::string note);

// One line "key=value, ..."; the compaction, template and compactness groups
// only when one of their fields is set; only the first note.
std::string format_placement_worker_stats(const PlacementWorkerStats& stats);

// The log timer of one run. The clock is injectable so tests can step it.
struct PlacementWorkerTimer {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PlacementWorkerTimer(gui::ExperimentalContourBackendCallbacks callbacks,
                                Clock clock = {});

  gui::ExperimentalContourBackendCallbacks callbacks;
  Clock clock;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point previous;
};

// "[INFO] Experimental contour placement worker: [t+<total>ms | +<step>ms] "
// followed by the message, emitted through the timer's callbacks.
void log_placement_worker_timing(PlacementWorkerTimer& timer, const std::string& message);

// Cost of a part's rotation in the worker's fitness: 0 on the right angles,
// otherwise between 0.01 and 0.0145 growing with the distance to the nearest.
double default_rotation_penalty(double angle_degrees);

}  // namespace qor
