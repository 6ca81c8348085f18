/*
 * Finds where a turned part can be put on a sheet that already holds other parts. The NFPs of the
 * placed parts are moved to their placements and cut out of the bin's NFP, and the corners of the
 * region left over are tried one by one, pushed into the bin if needed, tested and scored. Box and
 * polygon collision checks stand beside this as a separate test that reads no NFP. Two layers sit
 * on top of the search: one reuses failed searches while the sheet stays as it is, the other
 * replays the answers of a known run in call order. Both pass on the search counters along with
 * the answer, so the statistics agree with a search that was really made.
 */
#include "nesting/contour/internal/placement_candidates.h"

#include "core/numbers.h"
#include "nesting/contour/internal/candidate_scoring.h"
#include "nesting/contour/internal/nfp_cache.h"
#include "nesting/contour/internal/part_offsets.h"
#include "nesting/contour/internal/polygon_clipping.h"
#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <cmath>

namespace qor {

namespace {

constexpr double kEps = GEOMETRY_EPSILON;
// Clipper units: 1000 per inch, so 100000 square units are 0.1 square inch.
constexpr double kCleanDistance = 0.1;
// Applies when build_final_nfp gets a min_area that is not finite; a finite one replaces it.
constexpr double kMinClipperArea = 100000.0;

// Boxes apart by more than g along x or along y.
bool boxes_apart(const PolygonBounds& a, const PolygonBounds& b, double g) {
  // The comparisons are strict, so boxes exactly g apart still go on to the exact tests. With
  // a.max_x = 10 and g = 0.25, a box starting at 10.25 is not apart, one starting at 10.5 is.
  // Validity is not looked at here, so callers must check it first.
  return a.min_x > b.max_x + g || b.min_x > a.max_x + g || a.min_y > b.max_y + g || b.min_y > a.max_y + g;
}

void check_cancel(const CandidateSearch& search) {
  // Nothing is handed back to the search loops, so a callback that wants to end a search has to
  // throw.
  if (search.cancel_check) search.cancel_check();
}

// The NFP of the two parts' convex hulls, for the moving part's own reference
// point. Each part lies inside its hull, so a position outside this NFP keeps
// the pair apart; it only costs the concave pockets the pair's own NFP would
// have offered.
PolygonSet hull_pair_nfp(const PreparedPlacementPart& placed, const PreparedPlacementPart& part, double margin) {
  const Polygon fixed = convex_hull(sanitize_polygon(placed.rotated_outline));
  const Polygon moving = convex_hull(sanitize_polygon(part.rotated_outline));
  // An empty set tells collect_moved_pair_nfps that even the hulls gave nothing, and it then gives
  // up on the whole sheet for this part.
  if (fixed.size() < 3 || moving.size() < 3 || part.rotated_outline.empty()) return {};
  PolygonSet nfp = minkowski_difference_nfp(fixed, moving);
  // Sanitizing and taking the hull can change which point comes first, while
  // accept_candidate_position tests the first point of rotated_outline. The rings are therefore
  // shifted by the difference: with the hull starting at (0, 0) and the outline at (2, 1), each
  // ring moves by (2, 1).
  const double dx = part.rotated_outline.front().x - moving.front().x;
  const double dy = part.rotated_outline.front().y - moving.front().y;
  for (Polygon& ring : nfp) ring = orient_polygon_ccw(translate_polygon(ring, dx, dy));
  return grown_pair_nfp(nfp, margin);
}

}  // namespace

PolygonSet grown_pair_nfp(const PolygonSet& nfp, double margin) {
  // Written as a negated comparison so that a NaN margin also leaves the NFP as it is.
  if (!(margin > GEOMETRY_EPSILON)) return nfp;
  PolygonSet out;
  out.reserve(nfp.size());
  for (const Polygon& ring : nfp) {
    Polygon grown = orient_polygon_ccw(offset_polygon(ring, margin));
    // An offset that collapses or comes out no larger than its ring would let parts closer
    // together than before, so the ring itself is kept. The result thus has one ring for each
    // input ring, in the same order.
    const bool grew = grown.size() >= 3 && std::fabs(polygon_signed_area(grown)) > std::fabs(polygon_signed_area(ring));
    out.push_back(grew ? std::move(grown) : ring);
  }
  return out;
}

PolygonBounds render_frame_bounds(const PreparedPlacementPart& part, double x, double y) {
  // Without a usable render size there is no frame to turn, and callers look at the valid flag of
  // the result before they use it.
  if (!positive_finite(part.render_width) || !positive_finite(part.render_height)) return {};
  // The turned frame moved as translate_polygon moves it, point by point.
  std::array<PointD, 4> placed = part.rotated_frame;
  for (PointD& p : placed) p = {p.x + x, p.y + y};
  return polygon_bounds(std::span<const PointD>(placed));
}

PolygonBounds translated_outline_bounds(const PreparedPlacementPart& part, double x, double y) {
  return moved_bounds(part.rotated_outline_bounds, x, y);
}

// Gives the box that has to lie in the bin: the render frame, or the outline for an outline-only
// part or one without a valid frame. accept_candidate_position does not have the second fallback
// and refuses a part whose frame is not valid.
PolygonBounds effective_part_bounds(const PreparedPlacementPart& part, double x, double y) {
  if (!part.outline_only) {
    const PolygonBounds frame = render_frame_bounds(part, x, y);
    if (frame.valid) return frame;
  }
  return translated_outline_bounds(part, x, y);
}

PolygonBounds candidate_footprint_bounds(const PreparedPlacementPart& part, const PolygonBounds& outline,
                                         const PolygonBounds& frame) {
  // Makes the same choice as effective_part_bounds from boxes the caller already has; the two must
  // stay in step.
  if (!part.outline_only && frame.valid) return frame;
  return outline;
}

PartSheetExtent part_sheet_extent(const PreparedPlacementPart& part, double side_allowance) {
  const PolygonBounds outline = translated_outline_bounds(part, 0.0, 0.0);
  if (!outline.valid) return {};
  const double a = std::isfinite(side_allowance) && side_allowance > kEps ? side_allowance : 0.0;
  const PolygonBounds frame = render_frame_bounds(part, 0.0, 0.0);
  const PolygonBounds& box = part.outline_only || !frame.valid ? outline : frame;
  // The allowance narrows the outline's width on both sides but not below the box that must stay
  // in the bin, and the height gets none. An outline 48.5 wide with an allowance of 0.5 and a
  // frame 47 wide needs 47.5. When the box is the outline itself, the larger value is its full
  // width and the allowance has no effect.
  return {std::max(outline.width() - 2.0 * a, box.width()), std::max(outline.height(), box.height()), true};
}

bool bounds_inside(const PolygonBounds& inner, const PolygonBounds& outer) {
  // Each side may stick out by kEps, so a box just pushed against the bin's edge is not refused
  // for rounding.
  return inner.valid && outer.valid && inner.min_x >= outer.min_x - kEps && inner.min_y >= outer.min_y - kEps &&
         inner.max_x <= outer.max_x + kEps && inner.max_y <= outer.max_y + kEps;
}

std::vector<ClipperPath> to_clipper_paths(const PolygonSet& polygons) {
  std::vector<ClipperPath> out;
  for (const Polygon& p : polygons) {
    ClipperPath path = to_clipper_path(p);
    // Paths too short to enclose an area are left out, so positions in the result need not match
    // positions in the input.
    if (path.size() >= 3) out.push_back(std::move(path));
  }
  return out;
}

// Gathers one entry per placement, holding a pointer to the pair's rings and the placement's
// shift, so that no ring is copied. The pointers lead into nfp_map or into hulls, and both must
// outlive the result. The function sets missing to true but does not reset it, so the caller has
// to start it at false. An empty result alone says little, as an empty sheet gives one too.
std::vector<MovedPairNfp> collect_moved_pair_nfps(const WorkerSheet& sheet,
                                                  const std::vector<PreparedPlacementPart>& parts,
                                                  const PreparedPlacementPart& part, const PlacementNfpMap& nfp_map,
                                                  PlacementWorkerStats& stats, bool& missing, double margin,
                                                  std::deque<PolygonSet>& hulls) {
  std::vector<MovedPairNfp> out;
  out.reserve(sheet.placements.size());
  for (const WorkerPlacement& placement : sheet.placements) {
    const PreparedPlacementPart& placed = parts.at(placement.part_index);
    // The order in the key matters: the placed part comes first and the moving part second, each
    // with its rotation.
    const auto found =
        nfp_map.find(nfp_cache_key_json(placed.id, part.id, false, placed.rotation, part.rotation));
    if (found == nfp_map.end()) {
      // A pair whose own NFP failed is kept apart by its hulls' NFP, so that
      // one failed pair does not send every copy of the part off the sheet.
      ++stats.pair_nfp_missing;
      PolygonSet hull = hull_pair_nfp(placed, part, margin);
      if (hull.empty()) {
        missing = true;
        return {};
      }
      // A deque keeps references to its elements intact when more are added at the end, so the
      // pointers taken from back() stay good; a vector could move the sets and leave them
      // dangling.
      hulls.push_back(std::move(hull));
      out.push_back({&hulls.back(), placement.x, placement.y});
      continue;
    }
    out.push_back({found->second.get(), placement.x, placement.y});
  }
  return out;
}

PolygonSet collect_pair_nfps(const WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                             const PreparedPlacementPart& part, const PlacementNfpMap& nfp_map,
                             PlacementWorkerStats& stats, bool& missing, double margin) {
  std::deque<PolygonSet> hulls;
  const std::vector<MovedPairNfp> moved =
      collect_moved_pair_nfps(sheet, parts, part, nfp_map, stats, missing, margin, hulls);
  PolygonSet out;
  for (const MovedPairNfp& pair : moved) {
    // The rings are copied here because the hull sets they may point to end with this function.
    for (const Polygon& ring : *pair.rings) out.push_back(translate_polygon(ring, pair.dx, pair.dy));
  }
  return out;
}

PolygonSet build_final_nfp(const PolygonSet& bin_nfp, const PolygonSet& pair_nfps, PolygonSet* dropped,
                           double min_area) {
  // The rings already stand at their places on the sheet, so they go in as a single pair with no
  // shift.
  return build_final_nfp(bin_nfp, std::vector<MovedPairNfp>{{&pair_nfps, 0.0, 0.0}}, dropped, min_area);
}

// Subtracts the union of the pair rings from the bin's NFP. An empty result stands for an unusable
// bin, a failed Clipper call or no room left, and the caller cannot tell these apart.
PolygonSet build_final_nfp(const PolygonSet& bin_nfp, const std::vector<MovedPairNfp>& pair_nfps,
                           PolygonSet* dropped, double min_area) {
  // Clipper areas are in square units of 0.001 in.
  const double min_clipper_area = std::isfinite(min_area) ? std::max(min_area, 0.0) * 1e6 : kMinClipperArea;
  const std::vector<ClipperPath> bin_paths = to_clipper_paths(bin_nfp);
  if (bin_paths.empty()) return {};
  ClipperClipPaths kept;
  for (const MovedPairNfp& pair : pair_nfps) {
    for (const Polygon& ring : *pair.rings) {
      const double area = kept.add_cleaned(ring, pair.dx, pair.dy, kCleanDistance);
      if (area < 0.0) continue;  // under 3 points before cleaning
      if (area > min_clipper_area) continue;
      // The area is known only once the ring has been added, so a ring that proves too small is
      // taken out again. The caller gets it through dropped, moved but not cleaned, and can still
      // test points against it.
      kept.drop_last();
      if (dropped != nullptr) dropped->push_back(translate_polygon(ring, pair.dx, pair.dy));
    }
  }
  // With nothing to subtract, the bin's NFP goes back untouched, without the rounding to Clipper
  // units or the area filter below.
  if (kept.empty()) return bin_nfp;

  std::vector<ClipperPath> difference;
  if (!clipper_difference_of_union(bin_paths, kept, kCleanDistance, difference)) return {};
  PolygonSet out;
  for (const ClipperPath& path : difference) {
    if (path.size() < 3 || clipper_path_area(path) < min_clipper_area) continue;
    Polygon ring = from_clipper_path(path);
    if (ring.size() >= 3) out.push_back(std::move(ring));
  }
  return out;
}

// The region's rings counted together (even-odd over all of them): Clipper's
// difference gives a region with a hole as its outer ring and the hole's ring,
// and a point inside the hole lies inside the outer ring too. A point on any
// edge is inside.
bool point_in_final_nfp(const PolygonSet& final_nfp, PointD p, const NfpVertexRef* near) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  // The hint must name a vertex of this same final_nfp. It is just a shortcut for a point that
  // still lies at the vertex it came from; an index out of range, or a point since pushed away,
  // falls through to the full walk.
  if (near != nullptr && near->ring < final_nfp.size()) {
    // The two edges of the vertex, each with its ends in the order the walk
    // below takes them, so the test gives what the walk would give there.
    const Polygon& ring = final_nfp[near->ring];
    const std::size_t n = ring.size();
    if (n >= 3 && near->vertex < n) {
      const std::size_t i = near->vertex;
      const std::size_t prev = i == 0 ? n - 1 : i - 1;
      const std::size_t next = i + 1 == n ? 0 : i + 1;
      if (point_on_segment(p, ring[prev], ring[i], kEps) || point_on_segment(p, ring[i], ring[next], kEps)) {
        return true;
      }
    }
  }
  // One flag serves all the rings. With an outer square from 0 to 10 and a hole from 4 to 6, the
  // point (5, 5) crosses the edges at x = 6 and x = 10, flips twice and ends up outside.
  bool inside = false;
  for (const Polygon& ring : final_nfp) {
    const std::size_t n = ring.size();
    if (n < 3) continue;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const PointD& a = ring[j];
      const PointD& b = ring[i];
      if (point_on_segment(p, a, b, kEps)) return true;
      // Comparing the two ends with > on the same side counts a corner shared by two edges once,
      // and it rules out level edges, so the division never has a zero divisor.
      if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x) inside = !inside;
    }
  }
  return inside;
}

// Tests a position and may correct it: x and y are moved when the box sticks out of the bin, and
// they stay moved even if the position is then refused. Callers should pass copies and read them
// only after a true result.
bool accept_candidate_position(const PolygonSet& final_nfp, const PreparedPlacementPart& part,
                               const PolygonBounds& bin_bounds, double& x, double& y, PolygonBounds& frame_out,
                               PlacementWorkerStats& stats, const PolygonSet* dropped, const NfpVertexRef* from) {
  // Every refusal goes into the same counter, including those made by the NFP test and by the
  // dropped rings.
  const auto refuse = [&stats] {
    ++stats.render_frame_rejects;
    return false;
  };
  // The box that must lie in the bin: the outline's for an outline-only
  // part, else the render frame, which frame_out keeps either way. The bin's
  // NFP may be wider than the bin (bin_side_allowance), so the box is pushed
  // in before the NFP test.
  const auto box_at = [&part, &frame_out](double bx, double by) {
    frame_out = render_frame_bounds(part, bx, by);
    return part.outline_only ? translated_outline_bounds(part, bx, by) : frame_out;
  };
  if (!bin_bounds.valid) return refuse();
  PolygonBounds f = box_at(x, y);
  if (!f.valid) return refuse();
  // This must come before the push: a box larger than the bin would be pushed in at one side only
  // to stick out at the other.
  if (f.width() > bin_bounds.width() + kEps || f.height() > bin_bounds.height() + kEps) return refuse();
  // Gives the shift along one axis. In a bin from 0 to 48, a box from 47 to 49 moves by -1 and one
  // from -0.5 to 1.5 by 0.5.
  const auto push = [](double lo, double hi, double bin_lo, double bin_hi) {
    if (lo < bin_lo - kEps) return bin_lo - lo;
    if (hi > bin_hi + kEps) return bin_hi - hi;
    return 0.0;
  };
  const double dx = push(f.min_x, f.max_x, bin_bounds.min_x, bin_bounds.max_x);
  const double dy = push(f.min_y, f.max_y, bin_bounds.min_y, bin_bounds.max_y);
  if (std::fabs(dx) > kEps || std::fabs(dy) > kEps) {
    x += dx;
    y += dy;
    // The box and frame_out are made again, since the caller scores the pushed position with that
    // frame.
    f = box_at(x, y);
  }
  if (!bounds_inside(f, bin_bounds)) return refuse();
  if (part.rotated_outline.empty()) return refuse();
  // The NFP is laid out for the outline's first point, so that point is tested after the push. A
  // push can carry it into a placed part's NFP, which this test catches.
  const PointD ref{part.rotated_outline.front().x + x, part.rotated_outline.front().y + y};
  if (!point_in_final_nfp(final_nfp, ref, from)) return refuse();
  // A pair path too small for the union still marks an overlap inside it.
  if (dropped != nullptr) {
    for (const Polygon& ring : *dropped) {
      if (point_in_polygon(ring, ref, 0)) return refuse();
    }
  }
  return true;
}

std::vector<PointD> sheet_outline_points_with_candidate(const WorkerSheet& sheet,
                                                        const std::vector<PreparedPlacementPart>& parts,
                                                        const PreparedPlacementPart& part, double x, double y) {
  std::vector<PointD> out;
  for (const WorkerPlacement& placement : sheet.placements) {
    if (placement.part_index >= parts.size()) continue;
    for (const PointD& p : parts[placement.part_index].rotated_outline) {
      out.push_back({p.x + placement.x, p.y + placement.y});
    }
  }
  for (const PointD& p : part.rotated_outline) out.push_back({p.x + x, p.y + y});
  return out;
}

namespace {

// placement_collides with the bounds of each candidate ring given.
bool rings_collide(const PolygonSet& placement_polygons, const PolygonBounds& placement_bounds,
                   const PolygonSet& candidate_polygons, const std::vector<PolygonBounds>& candidate_ring_bounds,
                   const PolygonBounds& candidate_bounds, double gap) {
  // Boxes that are not valid count as no collision, so a caller that needs a real answer must
  // check them beforehand, as sheet_accepts_part_at does.
  if (!placement_bounds.valid || !candidate_bounds.valid) return false;
  const double g = std::max(gap, 0.0);
  if (boxes_apart(placement_bounds, candidate_bounds, g)) return false;
  for (const Polygon& p : placement_polygons) {
    const PolygonBounds pb = polygon_bounds(p);
    if (!pb.valid) continue;
    for (std::size_t k = 0; k < candidate_polygons.size(); ++k) {
      const Polygon& r = candidate_polygons[k];
      // candidate_ring_bounds has to run parallel to candidate_polygons, as ring_bounds_of makes
      // it.
      const PolygonBounds& rb = candidate_ring_bounds[k];
      if (!rb.valid || boxes_apart(pb, rb, g)) continue;
      if (shapes_overlap(p, {}, r, {}, kEps)) return true;
      // Overlap is tested first, and the sanitizing and the distance test follow only for rings
      // that are near each other but do not overlap. A gap of kEps or less asks for no distance.
      if (gap > kEps) {
        const Polygon sp = sanitize_polygon(p);
        const Polygon sr = sanitize_polygon(r);
        if (!sp.empty() && !sr.empty() && polygons_within_gap(sp, sr, gap)) return true;
      }
    }
  }
  return false;
}

std::vector<PolygonBounds> ring_bounds_of(const PolygonSet& rings) {
  std::vector<PolygonBounds> out;
  out.reserve(rings.size());
  for (const Polygon& r : rings) out.push_back(polygon_bounds(r));
  return out;
}

}  // namespace

bool placement_collides(const PolygonSet& placement_polygons, const PolygonBounds& placement_bounds,
                        const PolygonSet& candidate_polygons, const PolygonBounds& candidate_bounds, double gap) {
  if (!placement_bounds.valid || !candidate_bounds.valid) return false;
  // Tested here as well as in rings_collide, so that the ring bounds are not built for a placement
  // that is far away.
  if (boxes_apart(placement_bounds, candidate_bounds, std::max(gap, 0.0))) return false;
  return rings_collide(placement_polygons, placement_bounds, candidate_polygons, ring_bounds_of(candidate_polygons),
                       candidate_bounds, gap);
}

bool sheet_collides_except(const WorkerSheet& sheet, const PolygonSet& candidate_polygons,
                           const PolygonBounds& candidate_bounds, double gap, std::size_t except_index) {
  if (!candidate_bounds.valid) return false;
  const double g = std::max(gap, 0.0);
  std::vector<PolygonBounds> ring_bounds;  // made when a placement comes near
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    // An index at or past the end skips nothing, which is how sheet_accepts_part_at checks against
    // the whole sheet.
    if (i == except_index) continue;
    const WorkerPlacement& p = sheet.placements[i];
    if (!p.outline_bounds.valid || boxes_apart(p.outline_bounds, candidate_bounds, g)) continue;
    if (ring_bounds.empty()) ring_bounds = ring_bounds_of(candidate_polygons);
    if (rings_collide(p.polygons, p.outline_bounds, candidate_polygons, ring_bounds, candidate_bounds, gap)) return true;
  }
  return false;
}

bool sheet_accepts_part_at(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                           const PolygonBounds& bin_bounds, double gap, double x, double y) {
  // The bin test takes the frame where there is one, while the collision test below goes by
  // outlines and polygons, so frames may overlap each other.
  if (!bounds_inside(effective_part_bounds(part, x, y), bin_bounds)) return false;
  const PolygonBounds outline = translated_outline_bounds(part, x, y);
  if (!outline.valid) return false;
  const PolygonSet polygons = translate_polygons(part.rotated_polygons, x, y);
  return !sheet_collides_except(sheet, polygons, outline, gap, sheet.placements.size());
}

// Stores the part moved by x and y, which are shifts of the turned outline and not the corner of
// its box. part_index must refer to the parts list used later, since the pair NFPs are looked up
// through it.
WorkerPlacement make_worker_placement(const PreparedPlacementPart& part, std::uint64_t part_index, double x,
                                      double y) {
  WorkerPlacement p;
  p.part_index = part_index;
  p.x = x;
  p.y = y;
  p.rotation = part.rotation;
  p.outline = translate_polygon(part.rotated_outline, x, y);
  p.polygons = translate_polygons(part.rotated_polygons, x, y);
  p.outline_bounds = polygon_bounds(p.outline);
  p.frame_bounds = render_frame_bounds(part, x, y);
  p.outline_only = part.outline_only;
  return p;
}

// Rebuilds the totals from nothing, so it suits any change to the placements, removals included.
// The used length comes last because it reads the bounds joined here.
double refresh_sheet_extent(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts) {
  sheet.outline_bounds = {};
  sheet.frame_bounds = {};
  sheet.placed_area = 0.0;
  for (const WorkerPlacement& p : sheet.placements) {
    sheet.outline_bounds = union_bounds(sheet.outline_bounds, p.outline_bounds);
    if (!p.outline_only) sheet.frame_bounds = union_bounds(sheet.frame_bounds, p.frame_bounds);
    if (p.part_index < parts.size()) sheet.placed_area += parts[p.part_index].area;
  }
  sheet.used_length = sheet_used_length(sheet);
  return sheet.used_length;
}

double sheet_used_length(const WorkerSheet& sheet) {
  if (!sheet.outline_bounds.valid) return 0.0;
  // Length runs along y from 0 to the highest outline or frame: an outline reaching 30 with a
  // frame reaching 31.5 uses 31.5.
  double used = std::max(sheet.outline_bounds.max_y, 0.0);
  if (sheet.frame_bounds.valid) used = std::max(used, std::max(sheet.frame_bounds.max_y, 0.0));
  return used;
}

// Returns the best accepted corner of the free region, or a result that is not found. The stats,
// parts and nfp_map pointers of the search are used without a check and must be set.
CandidatePosition find_sheet_position(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                                      const PolygonSet& bin_nfp, const CandidateSearch& search) {
  PlacementWorkerStats& stats = *search.stats;
  if (part.rotated_outline.empty()) return {};
  const PointD ref = part.rotated_outline.front();

  // On an empty sheet the bin's NFP is the whole region, so its corners are compared by position
  // alone, without a score. If none is accepted, the general search below still runs, with no
  // pairs to subtract.
  if (sheet.placements.empty()) {
    CandidatePosition best;
    for (std::size_t r = 0; r < bin_nfp.size(); ++r) {
      const Polygon& ring = bin_nfp[r];
      for (std::size_t k = 0; k < ring.size(); ++k) {
        const PointD& v = ring[k];
        check_cancel(search);
        ++stats.first_vertices;
        // A corner says where the outline's first point goes, and the placement is the shift that
        // takes it there: corner (12, 5) and first point (2, 1) give (10, 4).
        double x = v.x - ref.x;
        double y = v.y - ref.y;
        PolygonBounds frame;
        const NfpVertexRef from{r, k};
        if (!accept_candidate_position(bin_nfp, part, search.bin_bounds, x, y, frame, stats, nullptr, &from)) continue;
        if (cached_position_better(x, y, best.found, best.x, best.y)) best = {true, x, y};
      }
    }
    if (best.found) return best;
  }

  bool missing = false;
  std::deque<PolygonSet> hulls;
  const std::vector<MovedPairNfp> pairs = collect_moved_pair_nfps(sheet, *search.parts, part, *search.nfp_map, stats,
                                                                  missing, search.pair_nfp_margin, hulls);
  if (missing) return {};
  PolygonSet dropped;
  // A region's area is the play of the part's reference point, not the size
  // of the room: a part that fits a pocket or a strip beside a row with a
  // tenth of an inch to spare has a region of a few hundredths of a square
  // inch. Only slivers of the rounding grid are left out.
  const PolygonSet final_nfp = build_final_nfp(bin_nfp, pairs, &dropped, kFeasibleSliverArea);
  // The caller's limit can lower the sliver limit but not raise it, so a large setting does not
  // hide small pockets.
  const double min_nfp_area = std::min(search.min_nfp_area, kFeasibleSliverArea);
  if (final_nfp.empty()) {
    ++stats.final_nfp_empty;
    return {};
  }
  CandidateScore best;
  for (std::size_t r = 0; r < final_nfp.size(); ++r) {
    const Polygon& ring = final_nfp[r];
    if (std::fabs(polygon_signed_area(ring)) < min_nfp_area) {
      ++stats.small_nfp_polygons;
      continue;
    }
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const PointD& v = ring[k];
      check_cancel(search);
      ++stats.candidate_vertices;
      double x = v.x - ref.x;
      double y = v.y - ref.y;
      PolygonBounds frame;
      const NfpVertexRef from{r, k};
      if (!accept_candidate_position(final_nfp, part, search.bin_bounds, x, y, frame, stats,
                                     dropped.empty() ? nullptr : &dropped, &from)) {
        continue;
      }
      // Scored after the push, with the corrected x and y and the frame that belongs to them.
      const CandidateScore candidate = score_candidate(sheet, part, x, y, frame, search);
      if (candidate.valid && candidate_better_than(candidate, best, search.compactness)) best = candidate;
    }
  }
  if (!best.valid) return {};
  return {true, best.x, best.y};
}

namespace {

// Every field a position search reads of the part, exactly.
bool same_search_geometry(const PreparedPlacementPart& a, const PreparedPlacementPart& b) {
  // The id is not compared, so copies under different ids can share a failed search as long as
  // their pair sets are the same objects.
  return a.rotation == b.rotation && a.area == b.area && a.render_width == b.render_width &&
         a.render_height == b.render_height && a.frame_offset_x == b.frame_offset_x &&
         a.frame_offset_y == b.frame_offset_y && a.outline_only == b.outline_only &&
         a.rotated_outline == b.rotated_outline && a.rotated_polygons == b.rotated_polygons;
}

}  // namespace

PositionSearchCounters position_search_counters(const PlacementWorkerStats& s) {
  // The order is a contract with add_position_search_counters, which reads the values by index; a
  // new counter must go into both at the same place.
  return {s.first_vertices,     s.render_frame_rejects, s.final_nfp_empty,       s.small_nfp_polygons,
          s.candidate_vertices, s.pair_nfp_missing,     s.failed_searches_reused};
}

void add_position_search_counters(PlacementWorkerStats& s, const PositionSearchCounters& added) {
  s.first_vertices += added[0];
  s.render_frame_rejects += added[1];
  s.final_nfp_empty += added[2];
  s.small_nfp_polygons += added[3];
  s.candidate_vertices += added[4];
  s.pair_nfp_missing += added[5];
  s.failed_searches_reused += added[6];
}

PositionSearchCounters position_search_counters_added(const PositionSearchCounters& before,
                                                      const PositionSearchCounters& after) {
  PositionSearchCounters out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = after[i] - before[i];
  return out;
}

// Lists the NFP set of each placement in sheet order, so that two searches can be compared by
// address instead of by contents. After false the list is incomplete and must not be used.
bool FailedSheetSearches::pair_sets(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                                    const CandidateSearch& search, std::vector<const PolygonSet*>& out) {
  out.clear();
  out.reserve(sheet.placements.size());
  for (const WorkerPlacement& placement : sheet.placements) {
    const PreparedPlacementPart& placed = search.parts->at(placement.part_index);
    const auto found =
        search.nfp_map->find(nfp_cache_key_json(placed.id, part.id, false, placed.rotation, part.rotation));
    if (found == search.nfp_map->end()) return false;
    out.push_back(found->second.get());
  }
  return true;
}

CandidatePosition FailedSheetSearches::find(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                                            const PolygonSet& bin_nfp, const CandidateSearch& search) {
  PlacementWorkerStats& stats = *search.stats;
  if (!failed_.empty() && pair_sets(sheet, part, search, scratch_)) {
    for (const Failed& f : failed_) {
      // Neither the positions of the placements nor the settings in search are compared. A record
      // therefore holds only while the sheet's parts stay where they are and the settings do not
      // change; the number of placements is just a partial check.
      if (f.placements != sheet.placements.size() || f.bin_nfp != &bin_nfp || f.pair_nfps != scratch_ ||
          !same_search_geometry(*f.part, part)) {
        continue;
      }
      // The counters of the first failure are added again, so reuse does not make the search look
      // smaller in the statistics.
      add_position_search_counters(stats, f.added);
      ++stats.failed_searches_reused;
      return {};
    }
  }
  const PositionSearchCounters before = position_search_counters(stats);
  const std::uint64_t missing_before = stats.pair_nfp_missing;
  const CandidatePosition position = find_sheet_position(sheet, part, bin_nfp, search);
  // A search that fell back to a pair's hulls read a set made for it alone: never the same again.
  if (position.found || stats.pair_nfp_missing != missing_before) return position;
  Failed f;
  // Looked up again because scratch_ is not filled when no failure was on record.
  if (!pair_sets(sheet, part, search, f.pair_nfps)) return position;
  // The addresses of the part and the bin's NFP are kept, not copies, so both must live as long as
  // the record.
  f.part = &part;
  f.bin_nfp = &bin_nfp;
  f.placements = sheet.placements.size();
  f.added = position_search_counters_added(before, position_search_counters(stats));
  failed_.push_back(std::move(f));
  return position;
}

// Answers from the known run while each call agrees with the next recorded one, and searches from
// the first difference on. Each call that returns adds one answer, replayed or new, so answers_ is
// itself a full record in call order.
CandidatePosition WorkerPositionSearches::find(std::uint64_t pass, std::uint64_t part_index, const WorkerSheet& sheet,
                                               const PreparedPlacementPart& part, const PolygonSet& bin_nfp,
                                               const CandidateSearch& search) {
  PlacementWorkerStats& stats = *search.stats;
  PositionSearchAnswer answer;
  answer.pass = pass;
  answer.part = part_index;
  answer.part_id = part.id;
  answer.rotation = part.rotation;
  answer.placed_before = sheet.placements.size();
  if (known_ != nullptr && next_known_ < known_->size()) {
    const PositionSearchAnswer& k = (*known_)[next_known_];
    // These fields identify the step, not the geometry, so the known answers must come from a run
    // with the same parts, bin and settings.
    if (k.pass == answer.pass && k.part == answer.part && k.part_id == answer.part_id &&
        k.rotation == answer.rotation && k.placed_before == answer.placed_before) {
      ++next_known_;
      ++known_used_;
      add_position_search_counters(stats, k.added);
      // A found position is about to change the sheet, which makes the failures recorded for it
      // worthless; the searched path below clears them for the same reason.
      if (k.found) failed_.clear();
      answers_.push_back(k);
      return {k.found, k.x, k.y};
    }
    // Later answers were given for a sheet that may now differ, so none of them is tried again,
    // even if its fields should match.
    known_ = nullptr;  // this run goes another way from here
  }
  const PositionSearchCounters before = position_search_counters(stats);
  const CandidatePosition position = failed_.find(sheet, part, bin_nfp, search);
  if (position.found) failed_.clear();
  answer.found = position.found;
  answer.x = position.x;
  answer.y = position.y;
  answer.added = position_search_counters_added(before, position_search_counters(stats));
  answers_.push_back(std::move(answer));
  return position;
}

}  // namespace qor
