/*
 * Places the input's parts in order onto one sheet after another, lays the sheets end to end along
 * a roll and scores the result. Parts are prepared first, then the no-fit polygons (NFPs) of the
 * part list are fetched from the cache in a single batch, and the sheet loop reads them through a
 * map keyed by the cache's key strings. Prefetching goes through the same preparation, request
 * building and growing, so a later run on the same input asks the cache for the same things. A
 * cancel travels as a PlacementCancelled exception, which both entry points catch.
 */
#include "nesting/contour/internal/placement_worker.h"

#include "core/stopwatch.h"
#include "nesting/contour/internal/candidate_scoring.h"
#include "nesting/contour/internal/placement_candidates.h"
#include "nesting/contour/internal/repeated_template_stage.h"
#include "nesting/contour/internal/row_compaction.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

namespace qor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One tolerance serves areas, lengths and the NFP margin alike: a figure at or below it counts as
// zero whatever its unit.
constexpr double kWorkerEps = GEOMETRY_EPSILON;

// Reports a part that has no prepared form, so the fallbacks repeat those of
// prepare_placement_part: with neither id nor source id, the part at index 0 is listed as part#1
// under source part#1.
PlacementWorkerUnplaced unplaced_input_part(const PlacementWorkerPart& part, std::uint64_t index,
                                            const std::string& reason) {
  const std::string id = part.id.empty() ? placement_part_label(index) : part.id;
  return {id, part.source_id.empty() ? id : part.source_id, index, reason};
}

// Called once for each sheet the greedy loop keeps, so the stats hold sums over those sheets, not
// averages or the last sheet's figures.
void add_compactness(PlacementWorkerStats& stats, const RepeatedCompactness& c) {
  stats.repeated_adjustment += c.adjustment;
  stats.repeated_empty_strip += c.empty_strip;
  stats.repeated_envelope_empty += c.envelope_empty;
  stats.repeated_row_left_gap += c.row_left_gap;
  stats.repeated_rows += c.rows;
  stats.repeated_row_slack += c.row_slack;
  stats.repeated_sparse_last_row_slack += c.sparse_last_row_slack;
  stats.repeated_interlock += c.interlock;
}

// The bounds of a result's roll: invalid ones start it, valid ones widen it.
void grow_bounds(PolygonBounds& into, const PolygonBounds& b) {
  if (!into.valid) {
    into = b;
  } else if (b.valid) {
    into = union_bounds(into, b);
  }
}

// Moves a placement from sheet to roll coordinates, where only y changes: a local y of 5 on a
// sheet at offset 100 becomes y 105, with local_y still 5.
PlacementWorkerPlacement roll_placement(const WorkerPlacement& p, const PreparedPlacementPart& part,
                                        std::uint64_t sheet_index, double offset) {
  PlacementWorkerPlacement out;
  out.id = part.id;
  out.source_id = part.source_id;
  out.part_index = part.index;
  out.sheet_index = sheet_index;
  out.x = p.x;
  out.y = p.y + offset;
  out.local_x = p.x;
  out.local_y = p.y;
  out.offset_y = offset;
  out.rotation = p.rotation;
  out.outline = translate_polygon(p.outline, 0.0, offset);
  out.polygons = translate_polygons(p.polygons, 0.0, offset);
  out.bounds = moved_bounds(p.outline_bounds, 0.0, offset);
  out.local_bounds = p.outline_bounds;
  out.frame_bounds = moved_bounds(p.frame_bounds, 0.0, offset);
  out.local_frame_bounds = p.frame_bounds;
  if (out.frame_bounds.valid) {
    out.frame_x = out.frame_bounds.min_x;
    out.frame_y = out.frame_bounds.min_y;
    out.frame_width = out.frame_bounds.width();
    out.frame_height = out.frame_bounds.height();
  } else {
    // Without valid frame bounds the frame takes the placement's own position and the part's
    // render size, which is measured before rotation.
    out.frame_x = out.x;
    out.frame_y = out.y;
    out.frame_width = part.render_width;
    out.frame_height = part.render_height;
  }
  return out;
}

// Step 4: the input's parts that can be placed, in input order; the others
// go to the unplaced list and count as invalid.
std::vector<PreparedPlacementPart> prepare_worker_parts(const PlacementWorkerInput& input,
                                                        std::vector<PlacementWorkerUnplaced>& unplaced,
                                                        PlacementWorkerStats& stats,
                                                        const std::function<void()>& cancel_check) {
  std::vector<PreparedPlacementPart> parts;
  for (std::size_t k = 0; k < input.parts.size(); ++k) {
    cancel_check();
    const PlacementWorkerPart& part = input.parts[k];
    const Polygon outline = sanitize_polygon(part.outline);
    // The sign of the area is dropped, so outlines of either winding pass; a ring folded down to
    // no area is refused.
    if (outline.size() < 3 || !polygon_bounds(outline).valid || std::fabs(polygon_signed_area(outline)) <= kWorkerEps) {
      unplaced.push_back(unplaced_input_part(part, k, kInvalidPartReason));
      ++stats.invalid_parts;
      continue;
    }
    // k is the place in the input, not in the returned list: when input part 1 is rejected, input
    // part 2 sits at position 1 here but keeps index 2.
    PreparedPlacementPart prepared = prepare_placement_part(part, k);
    // The id and source id are taken from the prepared part, where their fallbacks are already
    // filled in.
    if (prepared.rotated_outline.size() < 3) {
      unplaced.push_back({prepared.id, prepared.source_id, k, kInvalidRotatedPartReason});
      ++stats.invalid_parts;
      continue;
    }
    parts.push_back(std::move(prepared));
  }
  return parts;
}

// The pair NFPs of a batch grown by the input's margin (null where a set is
// not grown): the cache keeps them (and shares them through its store), since
// most pairs recur in every evaluation.
std::vector<std::shared_ptr<const PolygonSet>> grown_pair_sets(
    const PlacementWorkerInput& input, const std::vector<NfpRequest>& requests, const NfpBatchResult& batch,
    const std::vector<std::shared_ptr<const PolygonSet>>& stored, NfpCache& cache,
    const std::function<void()>& cancel_check) {
  // The negated comparison also turns away a NaN margin. An empty list tells the caller to use the
  // stored sets throughout.
  if (!(input.pair_nfp_margin > kWorkerEps)) return {};
  // Entries left null keep the list aligned with the requests, so the caller can look up a grown
  // set by request number.
  std::vector<std::shared_ptr<const PolygonSet>> to_grow(stored.size());
  for (std::size_t k = 0; k < stored.size() && k < requests.size(); ++k) {
    // Bin requests are left out: their set is the room a part may take inside the bin, and growing
    // it would let parts reach past the edge.
    if (batch.results[k].ok && stored[k] && !stored[k]->empty() && !requests[k].inside) to_grow[k] = stored[k];
  }
  return cache.grown_all(to_grow, input.pair_nfp_margin, grown_pair_nfp, cancel_check);
}

}  // namespace

// Each part brings its bin request, then one pair request per earlier part, with the earlier part
// as the fixed side. Parts a, b, c give bin-a, bin-b, a-b, bin-c, a-c, b-c. The reverse pairs are
// not requested, so a layout built from these must add parts in list order.
std::vector<NfpRequest> build_placement_nfp_requests(const NfpShape& bin, const std::vector<PreparedPlacementPart>& parts,
                                                     bool concave_orbit, const std::function<void()>& before_each) {
  std::vector<NfpRequest> requests;
  // Four parts make 4 + 4 * 3 / 2 = 10 requests.
  requests.reserve(parts.size() + parts.size() * (parts.empty() ? 0 : parts.size() - 1) / 2);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const PreparedPlacementPart& b = parts[k];
    if (before_each) before_each();
    // The bin is entered at rotation 0.0, and the bin lookup in the sheet loop has to name the
    // same rotation to find this set.
    requests.push_back({bin.id, b.id, true, 0.0, b.rotation, bin, b.nfp_shape, concave_orbit});
    for (std::size_t l = 0; l < k; ++l) {
      const PreparedPlacementPart& a = parts[l];
      if (before_each) before_each();
      requests.push_back({a.id, b.id, false, a.rotation, b.rotation, a.nfp_shape, b.nfp_shape, concave_orbit});
    }
  }
  return requests;
}

// Lists and figures gathered before the stop stay in the result, so they may be partial. The empty
// message and the cancelled flag tell this case from an unusable bin, which returns with a
// message.
PlacementWorkerResult make_cancelled_worker_result(PlacementWorkerResult result, SteadyClock::time_point start) {
  result.ok = false;
  result.message.clear();
  result.stats.cancelled = true;
  result.stats.elapsed_ms = whole_ms_since(start);
  return result;
}

// The layout is greedy: each pass opens one sheet and offers it the remaining parts in order, so
// earlier parts choose first and a placed part is not taken up again by the loop. Exceptions other
// than PlacementCancelled go through to the caller.
PlacementWorkerResult run_experimental_contour_placement_worker(const PlacementWorkerInput& input, NfpCache& cache,
                                                                const gui::ExperimentalContourBackendCallbacks& callbacks) {
  const SteadyClock::time_point start = SteadyClock::now();
  PlacementWorkerTimer timer(callbacks);
  PlacementWorkerResult result;
  PlacementWorkerStats& stats = result.stats;
  // Throwing lets a stop unwind from deep inside the helpers this is handed to, without each of
  // them passing a flag back. With no cancel callback it does nothing.
  const auto cancel_check = [&callbacks] {
    if (callbacks.cancel && callbacks.cancel()) throw PlacementCancelled{};
  };

  try {
    // 1. Start.
    stats.input_parts = input.parts.size();
    log_placement_worker_timing(timer, "starting ordered placement evaluation for " +
                                           std::to_string(input.parts.size()) + " part(s).");
    cancel_check();

    // 2. Bin check.
    const NfpShape bin_shape = bin_nfp_shape(input);
    // Area, bounds and fitness use the plain bin. The side allowance that bin_nfp_shape may add
    // widens only the shape used for NFPs.
    const Polygon bin = sanitize_polygon(input.bin_polygon);
    result.bin_area = std::fabs(polygon_signed_area(bin));
    if (bin.size() < 3 || result.bin_area <= kWorkerEps) {
      result.message = kInvalidBinReason;
      // The parts' own outlines are not looked at here: every input part is listed with the bin's
      // reason and counted as invalid.
      for (std::size_t j = 0; j < input.parts.size(); ++j) {
        result.unplaced.push_back(unplaced_input_part(input.parts[j], j, kInvalidBinReason));
      }
      stats.invalid_parts = input.parts.size();
      stats.unplaced = result.unplaced.size();
      stats.elapsed_ms = whole_ms_since(start);
      return result;
    }

    // 3. Bin figures.
    const double bin_area = result.bin_area;
    const PolygonBounds bin_bounds = polygon_bounds(bin);
    const double bin_width =
        bin_bounds.valid && bin_bounds.width() > kWorkerEps ? bin_bounds.width() : input.extent_height_weight;

    // 4. Part preparation, in input order.
    std::vector<PreparedPlacementPart> parts = prepare_worker_parts(input, result.unplaced, stats, cancel_check);
    stats.valid_parts = parts.size();

    // 5. Repeated parts switch on compactness scoring.
    const bool repeated = repeated_parts_detected(parts);
    if (repeated) add_capped_note(stats, "Repeated placement compactness scoring enabled.");

    // 6. One request list: each part in the bin, then against every earlier part.
    const std::vector<NfpRequest> requests =
        build_placement_nfp_requests(bin_shape, parts, input.concave_orbit, cancel_check);
    log_placement_worker_timing(timer, "requesting " + std::to_string(requests.size()) + " placement NFP pair(s).");
    cancel_check();

    // 7. The NFP pass.
    const SteadyClock::time_point nfp_start = SteadyClock::now();
    // stored runs parallel to the requests and to batch.results, which is why one index reads all
    // of them below.
    std::vector<std::shared_ptr<const PolygonSet>> stored;
    const NfpBatchResult batch = cache.get(requests, stored);
    stats.nfp_ms = whole_ms_since(nfp_start);
    stats.nfp = batch.stats;
    cancel_check();
    const std::vector<std::shared_ptr<const PolygonSet>> grown =
        grown_pair_sets(input, requests, batch, stored, cache, cancel_check);
    // Leaves room for two keys per result, its own and the canonical one; both point to the same
    // shared set.
    PlacementNfpMap nfp_map(2 * batch.results.size() + 1);
    for (std::size_t k = 0; k < batch.results.size(); ++k) {
      const NfpResult& r = batch.results[k];
      cancel_check();
      if (r.ok && stored[k] && !stored[k]->empty()) {
        // grown is empty when no margin applies and null where a set was not grown, so the size
        // test must come before the access.
        const std::shared_ptr<const PolygonSet>& polygons = k < grown.size() && grown[k] ? grown[k] : stored[k];
        if (!r.key.empty()) nfp_map[r.key] = polygons;
        if (!r.canonical_key.empty()) nfp_map[r.canonical_key] = polygons;
      } else if (!r.ok && !r.error.empty()) {
        // A failed NFP does not end the run. Its keys stay out of the map, and the error is kept
        // as a note while there is room.
        add_capped_note(stats, r.error);
      }
    }
    log_placement_worker_timing(timer, "NFP pass complete: " + format_nfp_cache_stats(batch.stats) + ".");
    const SteadyClock::time_point placement_start = SteadyClock::now();

    // 8. Sheet filling.
    CandidateSearch search;
    // The search holds pointers to parts, nfp_map and stats, so these must stay in place and
    // unchanged in layout until the loop is done.
    search.parts = &parts;
    search.nfp_map = &nfp_map;
    search.bin_bounds = bin_bounds;
    search.bin_width = bin_width;
    search.extent_height_weight = input.extent_height_weight;
    search.min_nfp_area = input.min_nfp_area;
    search.spacing = input.spacing;
    search.pair_nfp_margin = input.pair_nfp_margin;
    search.compactness = repeated;
    search.cancel_check = cancel_check;
    search.stats = &stats;

    WorkerPositionSearches searches(input.known_positions.get());
    std::vector<WorkerSheet> sheets;
    std::vector<std::size_t> remaining(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) remaining[i] = i;
    double sheet_fitness = 0.0;
    while (!remaining.empty()) {
      cancel_check();
      ++stats.placement_passes;
      // The point for a sheet is added before anything is placed, so a last pass that places
      // nothing still costs 1 on top of the 2 for each part left over.
      sheet_fitness += 1.0;
      WorkerSheet sheet;
      // Indexed by position in parts, not by position in remaining, which shrinks from sheet to
      // sheet.
      std::vector<bool> placed(parts.size(), false);
      searches.new_sheet();
      for (std::size_t index : remaining) {
        cancel_check();
        ++stats.attempts;
        const PreparedPlacementPart& part = parts[index];
        // Must spell the key exactly as the bin request did: same ids, same inside flag, rotation
        // 0.0 for the bin.
        const auto bin_nfp = nfp_map.find(nfp_cache_key_json(bin_shape.id, part.id, true, 0.0, part.rotation));
        if (bin_nfp == nfp_map.end() || bin_nfp->second->empty()) {
          // With no bin NFP there is no allowed position. The part stays in remaining, is counted
          // again on each later pass and ends unplaced unless a later stage places it.
          ++stats.bin_nfp_missing;
          continue;
        }
        const CandidatePosition position =
            searches.find(stats.placement_passes, index, sheet, part, *bin_nfp->second, search);
        // A miss rules out this sheet for this part alone; the parts after it, perhaps smaller,
        // still get their try.
        if (!position.found) continue;
        WorkerPlacement placement = make_worker_placement(part, index, position.x, position.y);
        sheet.outline_bounds = union_bounds(sheet.outline_bounds, placement.outline_bounds);
        // Outline-only parts claim no room for a frame, in line with effective_bounds.
        if (!placement.outline_only) sheet.frame_bounds = union_bounds(sheet.frame_bounds, placement.frame_bounds);
        sheet.placements.push_back(std::move(placement));
        sheet.placed_area += part.area;
        placed[index] = true;
      }
      // A further sheet would start just as empty and fail the same way, so without this break the
      // loop would never end.
      if (sheet.placements.empty()) break;

      sheet.used_length = sheet_used_length(sheet);
      cancel_check();

      if (repeated && input.repeated_row_compaction_enabled) {
        const SteadyClock::time_point compaction_start = SteadyClock::now();
        const std::size_t moves = left_compact_short_rows(sheet, parts, bin_bounds, input.spacing);
        // Set even when nothing moved, so the stats line can tell a compaction without gains from
        // none at all.
        stats.repeated_row_compaction_measured = true;
        stats.repeated_row_compaction_moves += moves;
        stats.repeated_row_compaction_ms += whole_ms_since(compaction_start);
        cancel_check();
        if (moves > 0) {
          add_capped_note(stats, "Repeated row left-compaction moved " + std::to_string(moves) + " placement(s).");
        }
      }
      if (sheet.used_length > kWorkerEps) {
        // The divisor sets how much length weighs against the point per sheet. With 50 used of a
        // bin 100 wide and 200 high, a repeated job adds 50 / 100 = 0.5, any other 50 / 20000 =
        // 0.0025.
        sheet_fitness += sheet.used_length / (repeated && bin_width > kWorkerEps ? bin_width : bin_area);
      }
      if (repeated) {
        // Scored after the compaction above, so it judges the rows where they finally stand.
        const RepeatedCompactness c = repeated_compactness_score(sheet, bin_bounds, bin_area, bin_width, input.spacing);
        sheet_fitness += c.adjustment;
        add_compactness(stats, c);
      }
      sheets.push_back(std::move(sheet));
      // Copying in order keeps the indices ascending. The pair requests depend on that, as they
      // exist only from an earlier part to a later one.
      std::vector<std::size_t> next;
      for (std::size_t index : remaining) {
        if (!placed[index]) next.push_back(index);
      }
      remaining = std::move(next);
    }

    // 9. Row layouts of a repeated job, kept when fitter or preferred.
    if (repeated && input.repeated_row_template_enabled) {
      cancel_check();
      // sheets, remaining and sheet_fitness describe one layout and have to change together, or
      // the fitness and the unplaced list below would not match the sheets.
      run_repeated_template_stage(parts, sheets, remaining, sheet_fitness, bin_bounds, bin_area, bin_width, input.spacing,
                                  stats);
      cancel_check();
    }
    stats.placement_ms = whole_ms_since(placement_start);
    stats.known_positions_used = searches.known_used();
    result.position_answers = std::make_shared<const PositionSearchTrace>(searches.take_answers());

    // 10. Fitness.
    result.base_fitness = 2.0 * static_cast<double>(remaining.size()) + sheet_fitness;
    if (input.rotation_penalty_enabled) {
      // Runs over all valid parts, placed or not, so the total depends on the rotations and not on
      // the layout. Three parts at 45 degrees cost 3 * 0.0145 = 0.0435 by default.
      for (const PreparedPlacementPart& part : parts) {
        result.rotation_penalty_total +=
            input.rotation_penalty ? input.rotation_penalty(part.rotation) : default_rotation_penalty(part.rotation);
      }
    }
    // One part left over and a sheet_fitness of 1.5 make a base of 3.5; a penalty of 0.0435 brings
    // the fitness to 3.5435 and leaves the base as it was.
    result.fitness = result.base_fitness + result.rotation_penalty_total;

    // 11. The sheets one after another along the roll.
    const SteadyClock::time_point materialize_start = SteadyClock::now();
    // Where the next sheet starts on the roll: used lengths of 40 and 25 put the sheets at 0 and
    // 40 and make total_length 65.
    double offset = 0.0;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      cancel_check();
      const WorkerSheet& sheet = sheets[s];
      PlacementWorkerSheet record;
      record.index = s;
      // The placements of a sheet form one unbroken run in result.placements, so its start has to
      // be read before they are appended.
      record.first_placement = result.placements.size();
      record.placement_count = sheet.placements.size();
      record.offset_y = offset;
      record.used_length = sheet.used_length;
      record.bounds = moved_bounds(sheet.outline_bounds, 0.0, offset);
      record.local_bounds = sheet.outline_bounds;
      record.frame_bounds = moved_bounds(sheet.frame_bounds, 0.0, offset);
      record.local_frame_bounds = sheet.frame_bounds;
      for (const WorkerPlacement& p : sheet.placements) {
        cancel_check();
        // p.part_index points into the prepared list, while the part_index written to the output
        // is the one from the input.
        PlacementWorkerPlacement placed = roll_placement(p, parts[p.part_index], s, offset);
        grow_bounds(result.bounds, placed.bounds);
        if (!p.outline_only) grow_bounds(result.bounds, placed.frame_bounds);
        result.placements.push_back(std::move(placed));
      }
      result.sheets.push_back(std::move(record));
      // A negative length must not pull the next sheet back over this one.
      const double used = std::max(sheet.used_length, 0.0);
      result.total_length = std::max(result.total_length, offset + used);
      offset += used;
    }
    // These follow the parts rejected in preparation, so the unplaced list as a whole need not be
    // in input order.
    for (std::size_t index : remaining) {
      const PreparedPlacementPart& part = parts[index];
      result.unplaced.push_back({part.id, part.source_id, part.index, kNotPlacedReason});
    }
    stats.sheets = result.sheets.size();
    stats.placed = result.placements.size();
    stats.unplaced = result.unplaced.size();
    stats.materialize_ms = whole_ms_since(materialize_start);
    stats.elapsed_ms = whole_ms_since(start);
    // printf's "%f", whatever the process locale.
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "placement finished: sheets=" << stats.sheets << ", placed=" << stats.placed
         << ", unplaced=" << stats.unplaced << ", fitness=" << std::fixed << std::setprecision(6) << result.fitness
         << ".";
    log_placement_worker_timing(timer, line.str());
    result.ok = true;
    return result;
  } catch (const PlacementCancelled&) {
    return make_cancelled_worker_result(std::move(result), start);
  }
}

// Goes through preparation, requests and the NFP pass only for what they leave in the cache; the
// unplaced list and the stats are thrown away. False means cancelled and nothing else: a failed
// NFP still returns true.
bool prefetch_placement_nfps(const PlacementWorkerInput& input, NfpCache& cache,
                             const gui::ExperimentalContourBackendCallbacks& callbacks) {
  const auto cancel_check = [&callbacks] {
    if (callbacks.cancel && callbacks.cancel()) throw PlacementCancelled{};
  };
  try {
    const Polygon bin = sanitize_polygon(input.bin_polygon);
    if (bin.size() < 3 || std::fabs(polygon_signed_area(bin)) <= kWorkerEps) return true;  // a run asks for none
    std::vector<PlacementWorkerUnplaced> unplaced;
    PlacementWorkerStats stats;
    const std::vector<PreparedPlacementPart> parts = prepare_worker_parts(input, unplaced, stats, cancel_check);
    const std::vector<NfpRequest> requests =
        build_placement_nfp_requests(bin_nfp_shape(input), parts, input.concave_orbit, cancel_check);
    cancel_check();
    std::vector<std::shared_ptr<const PolygonSet>> stored;
    const NfpBatchResult batch = cache.get(requests, stored);
    cancel_check();
    // The returned sets are not needed here, since the call itself makes the cache keep them for
    // the run.
    grown_pair_sets(input, requests, batch, stored, cache, cancel_check);
    return true;
  } catch (const PlacementCancelled&) {
    return false;
  }
}

}  // namespace qor
