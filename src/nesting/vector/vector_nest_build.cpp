/*
 * Turns a nest request into a laid-out, previewed result, doing as little of the work as the
 * caches allow. build_vector_nest looks first for a finished result, then for a finished layout
 * that needs only its previews drawn, and only then collects a contour per source, runs the
 * grouped or mixed backend and aligns its answer to the sheet. One local result and its stats are
 * filled along the way, and each exit passes through finish_nest_result, directly or by way of
 * make_cancelled_nest_result. Cancellation is polled between the steps, so a cancelled build drops
 * its layout and previews but keeps the stats gathered so far.
 */
#include "nesting/vector/internal/vector_nest_build.h"

#include "core/stopwatch.h"
#include "nesting/contour/contour_backend.h"
#include "nesting/vector/internal/contour_cache.h"
#include "nesting/vector/internal/contour_layout.h"
#include "nesting/vector/internal/grouped_rows_backend.h"
#include "nesting/vector/internal/layout_cache.h"
#include "nesting/vector/sheet_preview.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

// Truncates, so 1.9 ms counts as 1; a zero or negative duration gives 0 rather than wrapping round
// in the unsigned result.
std::uint64_t whole_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Adds one source's contour to the running sums, once per source and not per copy. It reads the
// sizes of the component lists, so it must run before build_vector_nest moves those lists into the
// shape.
void count_contour(VectorNestStats& st, const SourceContour& c) {
  st.component_rings += c.components.size();
  st.preview_rings += c.preview_components.size();
  st.hull_vertex_sum += c.hull_vertices;
  st.outline_vertex_sum += c.outline_vertices;
  st.covered_cell_sum += c.covered_cells;
  st.contour_samples += c.samples;
  st.contour_reads += c.reads;
  st.fallback_contours += c.fallback ? 1 : 0;
  st.alpha_contours += c.used_alpha ? 1 : 0;
  st.spot_white_contours += c.used_spot_white ? 1 : 0;
  st.sampled_contours += c.used_sampled_decode ? 1 : 0;
}

// Overwrites rather than adds: one backend run supplies all of these counters.
void copy_solver_counters(VectorNestStats& st, const VectorNestingStats& s) {
  st.position_searches = s.position_searches;
  st.rotation_variants = s.rotation_variants;
  st.evaluations = s.evaluations;
  st.edge_evaluations = s.edge_evaluations;
  st.grid_evaluations = s.grid_evaluations;
  st.bounds_rejections = s.bounds_rejections;
  st.materializations = s.materializations;
  st.prefilter_skips = s.prefilter_skips;
  st.ring_pair_tests = s.ring_pair_tests;
  st.collisions = s.collisions;
  st.placed = s.placed;
}

// A cache answer skipped the contours, the backend, the previews it kept and
// the stores: their times and counts are 0, the cache sizes are those of now.
void clear_skipped_work(VectorNestStats& st) {
  st.layout_store_ms = 0;
  st.placement_store_ms = 0;
  st.contour_lookup_ms = 0;  // from here through preview_ms
  st.contour_extract_ms = 0;
  st.contour_store_ms = 0;
  st.contour_stage_ms = 0;
  st.backend_ms = 0;
  st.backend_elapsed_ms = 0;
  st.backend_timings_ms = {};
  st.convert_align_ms = 0;
  st.preview_ms = 0;
  st.contour_cache_hits = 0;
  st.contour_cache_misses = 0;
  st.contour_cache_stores = 0;
  st.layout_cache_stores = 0;
  st.placement_cache_misses = 0;
  st.placement_cache_stores = 0;
  st.contour_cache_entries = vector_contour_cache_stats().entries;
  st.layout_cache_entries = vector_layout_cache_size();
  st.placement_cache_entries = vector_placement_cache_size();
}

}  // namespace

// Takes the shapes by value and moves them on, so the caller can hand over its list without
// copying the rings.
gui::ExperimentalContourBackendRequest make_vector_backend_request(const NestBuildRequest& request,
                                                                   const JobSettings& job, float usable_width,
                                                                   std::vector<ContourShape> shapes) {
  gui::ExperimentalContourBackendRequest r;
  r.shapes = std::move(shapes);
  r.sheet_w = usable_width;
  // The alignment adds the top and bottom margins to the laid-out length;
  // the sheet with them must stay within the job's maximum length.
  r.max_length = std::max(job.max_length_in - std::max(job.sheet_margin_top_in, 0.0f) -
                              std::max(job.sheet_margin_bottom_in, 0.0f),
                          0.01f);
  // The gap and the search step come from different sources: the gap from the whole job through
  // nest_gap_in, the step from the nesting gap setting alone.
  r.gap = nest_gap_in(job);
  r.placement_step = vector_placement_step(job.nesting_gap_in);
  // As many sheets as the box build lays, however many are previewed: a
  // preview of 8 sheets must not count as left out what the RIP prints on
  // the ninth.
  r.max_sheets = static_cast<std::int32_t>(std::clamp<std::uint64_t>(
      request.max_preview_sheets, kNestMaxSheets, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
  // Grouped nests turn in quarter turns only, and their candidate limit can be lowered to 3500
  // here but never raised. Mixed nests also try the 45 degree diagonals and keep the request's own
  // limit.
  if (request.grouped) {
    r.default_rotations = {0, 90, 180, 270};
    r.max_candidates = std::min<std::uint64_t>(r.max_candidates, 3500);
  } else {
    r.default_rotations = {0, 45, 90, 135, 180, 225, 270, 315};
  }
  r.cancel = request.cancel;
  return r;
}

// Starts from the stats stored with the layout, so the contour sums and solver counters still
// describe how it was made, then puts back what belongs to the present request: its counts, its
// lookup times and its layout cache miss. The result is built in a separate copy, which lets the
// caller assign it over the very stats passed as `current`.
VectorNestStats stats_for_placement_cache_hit(const VectorNestStats& current, const VectorNestStats& cached,
                                              std::uint64_t lookup_ms) {
  VectorNestStats st = cached;
  st.vector_mode = true;
  st.mode = current.mode.empty() ? cached.mode : current.mode;
  st.layout_cache_hit = false;
  st.placement_cache_hit = true;
  st.request_ms = current.request_ms;
  st.layout_lookup_ms = current.layout_lookup_ms;
  st.source_count = current.source_count;
  st.item_count = current.item_count;
  st.layout_cache_misses = current.layout_cache_misses;
  st.placement_lookup_ms = lookup_ms;
  clear_skipped_work(st);
  st.layout_cache_hits = 0;
  st.placement_cache_hits = 1;
  return st;
}

// Moves the result out, so `local` must not be read afterwards. The total time is taken here,
// last, and replaces any total that came with a cached result.
NestBuildResult finish_nest_result(NestBuildResult& local, std::chrono::steady_clock::time_point start) {
  local.stats.total_ms = whole_ms_since(start);
  local.notes.clear();
  return std::move(local);
}

// The message is cleared because a cancel is told by the flag in the stats, not as an error text.
// Layout and previews are emptied so that no half-built nest reaches the caller.
NestBuildResult make_cancelled_nest_result(NestBuildResult& local, std::chrono::steady_clock::time_point start) {
  local.ok = false;
  local.message.clear();
  local.preview_sheets.clear();
  local.layout.sheets.clear();
  local.layout.unplaced.clear();
  local.layout.score = 0;
  local.stats.cancelled = true;
  return finish_nest_result(local, start);
}

namespace {

// A side longer than the usable width by no more than the fit tolerance is
// that width: such a design lies across the sheet unturned, and is drawn no
// wider than the sheet. True, with `fitted` a copy of the request, when a
// source has such a side.
bool fit_sides_to_usable_width(const NestBuildRequest& request, float usable, NestBuildRequest& fitted) {
  // The lower bound is strict: a side equal to the usable width does not count. That is what lets
  // build_vector_nest call itself with the fitted copy and find nothing more to fit.
  const auto within = [usable](float side) { return side > usable && side <= usable + kSheetFitToleranceIn; };
  const bool any = std::any_of(request.sources.begin(), request.sources.end(),
                               [&](const NestSource& s) { return within(s.width_in) || within(s.height_in); });
  if (!any) return false;
  // The whole request is copied only once a side is known to need fitting; otherwise `fitted`
  // stays untouched.
  fitted = request;
  for (NestSource& s : fitted.sources) {
    if (within(s.width_in)) s.width_in = usable;
    if (within(s.height_in)) s.height_in = usable;
  }
  return true;
}

}  // namespace

NestBuildResult build_vector_nest(const NestBuildRequest& request) {
  // The nested call sees sides already clamped to the width and the same job settings, so it goes
  // one level deep. Fitting before anything else means the cache keys, contours and render sizes
  // below all use the fitted sides.
  if (NestBuildRequest fitted;
      fit_sides_to_usable_width(request, nest_sheet_frame(request.job_settings).usable_width, fitted)) {
    return build_vector_nest(fitted);
  }
  const Clock::time_point start = Clock::now();
  NestBuildResult local;
  // A reference to the member, so it stays valid when `local` or `local.stats` is assigned as a
  // whole later, but then reads the newly assigned values.
  VectorNestStats& st = local.stats;
  st.vector_mode = true;
  st.mode = request.grouped ? "grouped" : "mixed";
  st.source_count = request.sources.size();
  const auto cancelled = [&request] { return cancel_requested(request); };
  const auto end = [&] { return finish_nest_result(local, start); };
  const auto end_cancelled = [&] { return make_cancelled_nest_result(local, start); };

  if (cancelled()) return end_cancelled();
  if (request.sources.empty()) {
    local.message = "Nest has no source files.";
    return end();
  }
  const NestSheetFrame frame = nest_sheet_frame(request.job_settings);
  // An empty text means that the frame can take the sources.
  local.message = nest_frame_problem(frame, request.sources);
  if (!local.message.empty()) return end();
  const JobSettings& job = frame.job;
  const float sheet_width = frame.sheet_width;
  // Copies below 1 count as one, as they do for the shape quantity further down: sources with 0
  // and 3 copies give 4 items.
  for (const NestSource& s : request.sources) st.item_count += static_cast<std::uint64_t>(std::max(1, s.copies));

  // Both cache keys and the contour step name the sources by the same keys.
  std::vector<std::string> contour_keys;
  contour_keys.reserve(request.sources.size());
  for (const NestSource& s : request.sources) contour_keys.push_back(vector_contour_cache_key(s));

  const std::string layout_key =
      vector_layout_cache_key(request, job, sheet_width, frame.usable_width, contour_keys);
  Clock::time_point t = Clock::now();
  {
    NestBuildResult cached;
    const bool found = lookup_vector_layout_cache(layout_key, cached);
    // Kept in a variable of its own because a hit replaces all the stats, including the time
    // written on the next line.
    const std::uint64_t lookup_ms = whole_ms_since(t);
    st.layout_lookup_ms = lookup_ms;
    if (cancelled()) return end_cancelled();
    if (found && cached.ok) {
      // From here `st` shows the stats stored with the cached result. The lines below turn them
      // into those of a hit, with the lookup time written again and the skipped work zeroed.
      local = std::move(cached);
      st.layout_cache_hit = true;
      st.placement_cache_hit = false;
      st.layout_lookup_ms = lookup_ms;
      st.placement_lookup_ms = 0;
      clear_skipped_work(st);
      st.layout_cache_hits = 1;
      st.layout_cache_misses = 0;
      st.placement_cache_hits = 0;
      if (cancelled()) return end_cancelled();
      return end();
    }
  }
  st.layout_cache_misses = 1;
  st.layout_cache_entries = vector_layout_cache_size();

  // The end of both laid-out paths: a result with previews is kept for the
  // next identical request.
  const auto finish_previews = [&] {
    // Success means at least one preview sheet. A result without any is not stored, so the same
    // request is tried again next time.
    local.ok = !local.preview_sheets.empty();
    if (!local.ok) {
      if (local.message.empty()) local.message = "Vector nest preview produced no sheets.";
      return end();
    }
    if (cancelled()) return end_cancelled();
    // Set before the store so that the result handed to the cache has a total; finish_nest_result
    // then takes a new one that includes the store.
    st.total_ms = whole_ms_since(start);
    const Clock::time_point store_start = Clock::now();
    store_vector_layout_cache(layout_key, local);
    st.layout_store_ms = whole_ms_since(store_start);
    st.layout_cache_stores = 1;
    st.layout_cache_entries = vector_layout_cache_size();
    return end();
  };

  const std::string placement_key =
      vector_placement_cache_key(request, job, sheet_width, frame.usable_width, contour_keys);
  t = Clock::now();
  VectorPlacementCacheEntry entry;
  const bool placement_found = lookup_vector_placement_cache(placement_key, entry);
  const std::uint64_t placement_lookup_ms = whole_ms_since(t);
  if (cancelled()) return end_cancelled();
  // An entry without sheets is treated as a miss, and the layout is computed afresh.
  if (placement_found && !entry.layout.sheets.empty()) {
    local.layout = std::move(entry.layout);
    // Must come before finish_previews, which goes on to set the layout store fields that this
    // call resets. The result is stored there, so an identical request can next be answered from
    // the layout cache without drawing.
    local.stats = stats_for_placement_cache_hit(local.stats, entry.stats, placement_lookup_ms);
    render_vector_nest_sheets(local, request, sheet_width);
    return finish_previews();
  }
  st.placement_cache_misses = 1;
  st.placement_lookup_ms = placement_lookup_ms;
  st.placement_cache_entries = vector_placement_cache_size();

  const Clock::time_point stage_start = Clock::now();
  // Summed at full clock resolution and cut to milliseconds only after the loop: ten lookups of
  // 0.4 ms report 4, where cutting each one would report 0.
  Clock::duration lookup_time{};
  Clock::duration extract_time{};
  Clock::duration store_time{};
  std::vector<ContourShape> shapes;
  shapes.reserve(request.sources.size());
  // Shapes are added in source order, one for each source, and contour_keys[i] belongs to
  // sources[i].
  for (std::size_t i = 0; i < request.sources.size(); ++i) {
    if (cancelled()) return end_cancelled();
    const NestSource& source = request.sources[i];
    ++(source.rgba.empty() ? st.file_sources : st.memory_sources);
    SourceContour contour;
    t = Clock::now();
    const bool hit = lookup_vector_contour_cache(contour_keys[i], contour);
    lookup_time += Clock::now() - t;
    if (hit) {
      ++st.contour_cache_hits;
    } else {
      ++st.contour_cache_misses;
      t = Clock::now();
      contour = extract_source_contour(source);
      simplify_contour_previews(contour);
      extract_time += Clock::now() - t;
      if (cancelled()) return end_cancelled();
      t = Clock::now();
      // Has to come before the rings are moved out of `contour` below, or the cache would be given
      // an empty contour.
      store_vector_contour_cache(contour_keys[i], contour);
      store_time += Clock::now() - t;
      ++st.contour_cache_stores;
    }
    count_contour(st, contour);
    ContourShape shape;
    shape.id = source.id;
    shape.contour = std::move(contour.outline);
    shape.components = std::move(contour.components);
    shape.preview = std::move(contour.preview_components);
    shape.render_w = source.width_in;
    shape.render_h = source.height_in;
    shape.qty = std::max(1, source.copies);
    shapes.push_back(std::move(shape));
  }
  st.contour_lookup_ms = whole_ms(lookup_time);
  st.contour_extract_ms = whole_ms(extract_time);
  st.contour_store_ms = whole_ms(store_time);
  st.contour_stage_ms = whole_ms_since(stage_start);
  st.contour_cache_entries = vector_contour_cache_stats().entries;
  st.shape_count = shapes.size();

  const gui::ExperimentalContourBackendRequest backend_request =
      make_vector_backend_request(request, job, frame.usable_width, std::move(shapes));
  gui::ExperimentalContourBackendCallbacks callbacks;
  callbacks.cancel = request.cancel;
  t = Clock::now();
  const gui::ExperimentalContourBackendResult answer =
      request.grouped ? calculate_grouped_vector_rows_backend(backend_request, callbacks)
                      : calculate_experimental_contour_native_backend(backend_request, callbacks);
  st.backend_ms = whole_ms_since(t);
  st.backend_elapsed_ms = answer.elapsed_ms;
  st.backend_timings_ms = answer.extra_timings_ms;
  st.backend = answer.backend;
  st.backend_summary = answer.summary;

  // Tested before `ok`, so a run that the backend itself stopped is reported as cancelled and not
  // as a failure.
  if (cancelled() || answer.layout.stats.cancelled) return end_cancelled();
  if (!answer.ok) {
    local.message =
        answer.error.empty() ? "Vector contour backend failed." : "Vector contour backend failed: " + answer.error;
    return end();
  }

  copy_solver_counters(st, answer.layout.stats);
  st.backend_sheets = answer.layout.sheets.size();
  st.backend_unplaced = answer.layout.unplaced.size();
  t = Clock::now();
  local.layout = layout_result_from_contour_backend(answer, request.sources);
  // Alignment comes first, because it adds the margins that the length check after it has to take
  // into account.
  for (NestingSheet& sheet : local.layout.sheets) sheet = align_sheet_placements(sheet, job, sheet_width);
  // Transparent frame margins may reach past the outlines the backend kept within the length.
  keep_sheets_within_length(local.layout, job, sheet_width, static_cast<std::size_t>(backend_request.max_sheets));
  st.convert_align_ms = whole_ms_since(t);
  // Counted after alignment and the length check, so it describes the final layout; the solver's
  // own count is kept apart in `placed`.
  for (const NestingSheet& sheet : local.layout.sheets) st.placed_items += sheet.placements.size();

  if (cancelled()) return end_cancelled();
  if (local.layout.sheets.empty()) {
    local.message = local.layout.unplaced.empty() ? "Vector nest produced no sheets." : "Vector nest has no placed items.";
    return end();
  }

  if (cancelled()) return end_cancelled();
  t = Clock::now();
  // Stored before the previews are drawn, so a cancel during drawing still leaves the layout for
  // the next request. The contour and solver stats must be complete by now, since a later hit
  // reports them from this entry.
  store_vector_placement_cache(placement_key, local.layout, st);
  st.placement_store_ms = whole_ms_since(t);
  st.placement_cache_stores = 1;
  st.placement_cache_entries = vector_placement_cache_size();
  render_vector_nest_sheets(local, request, sheet_width);
  if (cancelled()) return end_cancelled();
  return finish_previews();
}

}  // namespace qor
