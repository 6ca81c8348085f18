/*
 * Turns raw contours into the grown outlines that are placed: each component is cleaned, perhaps
 * reduced to fewer vertices, grown by half the spacing and then merged with the others of its
 * shape. The choice between original, simplified and grid-proxy ring is made per component, with
 * the costly candidates built only on demand. Rotation lists are made distinct, ordered and
 * bounded on the way. Counters and one diagnostic row per component collect in a local record that
 * is handed over at the end if the caller asked for it.
 */
#include "nesting/contour/internal/shape_preparation.h"

#include "nesting/contour/internal/part_offsets.h"
#include "nesting/contour/internal/polygon_clipping.h"
#include "core/stopwatch.h"
#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace qor {

namespace {

constexpr double kAngleTolerance = 1e-7;
constexpr double kTurnTolerance = 1e-8;
constexpr double kMillimetresPerInch = 25.4;
constexpr double kQuarterTurns[] = {0.0, 90.0, 180.0, 270.0};

// Six decimals absorb arithmetic noise, so 120.00000004 and 120 become the same rotation.
double rounded_angle(double angle) { return std::round(normalize_angle_degrees(angle) * 1000000.0) / 1000000.0; }

bool angle_in(const std::vector<double>& list, double angle) {
  return std::any_of(list.begin(), list.end(), [&](double a) { return std::fabs(a - angle) <= kAngleTolerance; });
}

const char* settings_mode_name(std::int32_t mode) {
  switch (mode) {
    case 1: return "original";
    case 2: return "simplify";
    case 3: return "grid-proxy";
    default: return "auto";
  }
}

// Keeps the budget between 8 and 256: 0 becomes 8, 9 stays 9 and 1000 becomes 256.
std::uint64_t vertex_budget(const ContourPreparationSettings& settings) {
  const std::uint64_t budget = std::min<std::uint64_t>(settings.max_vertices, 256);
  return budget < 9 ? std::max<std::uint64_t>(budget, 8) : budget;
}

// Turns both ways, ignoring the nearly straight ones.
bool is_concave(const Polygon& ring) {
  const Polygon r = remove_collinear_points(ring);
  const std::size_t n = r.size();
  // A ring with fewer than four real corners is at most a triangle and cannot be concave.
  if (n < 4) return false;
  bool positive = false;
  bool negative = false;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& prev = r[(i + n - 1) % n];
    const PointD& cur = r[i];
    const PointD& next = r[(i + 1) % n];
    // Cross product at the corner; its sign tells the turning direction. A square turns the same
    // way four times, while an L has one corner of the opposite sign.
    const double turn = (cur.x - prev.x) * (next.y - prev.y) - (cur.y - prev.y) * (next.x - prev.x);
    if (std::fabs(turn) <= kTurnTolerance) continue;
    (turn > 0.0 ? positive : negative) = true;
  }
  return positive && negative;
}

// Both candidates of one ring, each built on first need and kept for the rest of the choice.
class Candidates {
 public:
  // Holds references to the ring, the settings and the result, so all three must outlive it.
  // Building a candidate also records its vertex count in the result; a candidate that was never
  // needed leaves its count untouched.
  Candidates(const Polygon& base, const ContourPreparationSettings& settings, PreparedComponent& out)
      : base_(base), settings_(settings), out_(out), budget_(vertex_budget(settings)),
        tolerance_(std::max(settings.simplify_tolerance_mm, 0.0) / kMillimetresPerInch) {}

  const Polygon& simplified() {
    if (!simplified_) {
      simplified_ = ensure_negative_orientation(simplify_to_vertex_budget(base_, budget_, tolerance_));
      out_.simplify_vertices = simplified_->size();
    }
    return *simplified_;
  }

  // An empty grid is remembered too: the optional tells built but empty from not yet built, so a
  // failed attempt is not repeated.
  const Polygon& grid_proxy() {
    if (!grid_proxy_) {
      const double cell = std::max(settings_.grid_cell_mm, 0.0) / kMillimetresPerInch;
      Polygon g = build_grid_proxy(base_, cell, settings_.max_grid_cells);
      if (!g.empty()) g = ensure_negative_orientation(simplify_to_vertex_budget(g, budget_, tolerance_));
      out_.grid_proxy_vertices = g.size();
      grid_proxy_ = std::move(g);
    }
    return *grid_proxy_;
  }

 private:
  const Polygon& base_;
  const ContourPreparationSettings& settings_;
  PreparedComponent& out_;
  std::uint64_t budget_;
  double tolerance_;
  std::optional<Polygon> simplified_;
  std::optional<Polygon> grid_proxy_;
};

}  // namespace

bool is_quarter_turn(double angle) {
  const double n = normalize_angle_degrees(angle);
  return std::any_of(std::begin(kQuarterTurns), std::end(kQuarterTurns),
                     [&](double q) { return std::fabs(n - q) <= kAngleTolerance; });
}

// Quarter turns come first, then angles by their distance to one, and the smaller angle breaks a
// tie: 45, 90, 10, 0 sorts to 0, 90, 10, 45.
bool rotation_preference_less(double a, double b) {
  const bool qa = is_quarter_turn(a);
  const bool qb = is_quarter_turn(b);
  if (qa != qb) return qa;
  const double da = quarter_turn_distance(a);
  const double db = quarter_turn_distance(b);
  if (std::fabs(da - db) <= kAngleTolerance) return a < b;
  return da < db;
}

// Returns between one and max_count distinct angles. An empty input means no rotation, and a count
// of 0 is treated as 1.
std::vector<double> normalize_rotation_list(const std::vector<double>& rotations, std::uint64_t max_count) {
  std::vector<double> list;
  for (const double angle : rotations.empty() ? std::vector<double>{0.0} : rotations) {
    const double r = rounded_angle(angle);
    if (!angle_in(list, r)) list.push_back(r);
  }
  if (list.empty()) list.push_back(0.0);
  std::stable_sort(list.begin(), list.end(), rotation_preference_less);

  const std::uint64_t cap = std::max<std::uint64_t>(max_count, 1);
  if (list.size() <= cap) return list;
  // When the list is too long, an even spread is preferred, but only if every target is in it: a
  // cap of 4 looks for 0, 90, 180 and 270. With one missing, the spread is dropped and the sorted
  // list is cut instead, which loses the least preferred angles.
  std::vector<double> spaced;
  for (std::uint64_t i = 0; i < cap; ++i) {
    const double target = rounded_angle(360.0 / static_cast<double>(cap) * static_cast<double>(i));
    const auto hit = std::find_if(list.begin(), list.end(),
                                  [&](double a) { return std::fabs(a - target) <= kAngleTolerance; });
    if (hit != list.end()) spaced.push_back(*hit);
  }
  if (spaced.size() == cap) return spaced;
  list.resize(static_cast<std::size_t>(cap));
  return list;
}

// Two neighbours each grown by half end up the full spacing apart; a negative spacing counts as
// none.
double half_spacing(double spacing) { return std::max(spacing, 0.0) * 0.5; }

// The budget is a goal, not a guarantee: after twelve rounds, or once epsilon is more than twice
// the larger side, the best ring so far is returned even if it is still over. From a tolerance of
// 0.01 the last round works with about 1.76.
Polygon simplify_to_vertex_budget(const Polygon& ring, std::uint64_t budget, double tolerance) {
  Polygon r = remove_collinear_points(ring);
  if (r.size() <= budget) return r;
  const PolygonBounds bounds = polygon_bounds(r);
  const double extent = bounds.valid ? std::max(bounds.width(), bounds.height()) : tolerance;
  double epsilon = std::max(1e-6, tolerance);
  for (int round = 0; round < 12; ++round) {
    Polygon c = remove_collinear_points(simplify_closed_polygon(r, epsilon, true));
    // A round counts only if it leaves a real polygon and removes something. Later rounds start
    // from the reduced ring, so their deviations from the input can add up.
    if (c.size() >= 3 && c.size() < r.size()) {
      r = std::move(c);
      if (r.size() <= budget) return r;
    }
    epsilon *= 1.6;
    if (epsilon > 2.0 * extent) break;
  }
  return r;
}

// An empty ring in the result marks a component that cannot be used; the caller tests for that,
// not for the mode text.
PreparedComponent prepare_contour_shape(const Polygon& ring, const ContourPreparationSettings& settings) {
  PreparedComponent out;
  const Polygon base = ensure_negative_orientation(remove_collinear_points(ring));
  out.input_vertices = base.size();
  if (base.size() < 3) {
    out.mode = "invalid";
    return out;
  }
  const PolygonBounds bounds = polygon_bounds(base);
  const double box = std::max(bounds.width(), 0.0) * std::max(bounds.height(), 0.0);
  // Share of the bounding box that the ring covers: an L filling three quarters gives 0.75. A box
  // without area gets 1.0, so it is not taken for a sparse shape and no division by zero occurs.
  out.fill_ratio = box > GEOMETRY_EPSILON ? std::fabs(polygon_signed_area(base)) / box : 1.0;
  out.concave = is_concave(base);

  Candidates candidates(base, settings, out);
  out.mode = settings_mode_name(settings.mode);
  Polygon chosen;
  switch (settings.mode) {
    case 1:
      chosen = base;
      break;
    case 2:
      chosen = candidates.simplified();
      break;
    case 3:
      chosen = candidates.grid_proxy();
      // The mode is renamed together with the ring, because the caller counts a grid-proxy
      // fallback by the missing name.
      if (chosen.size() < 3) {
        chosen = candidates.simplified();
        out.mode = "simplify";
      }
      break;
    default: {
      const std::size_t n = base.size();
      // Small rings are kept exactly, as a reduction would gain little.
      if (n <= 16) {
        chosen = base;
        out.mode = "original-auto";
        break;
      }
      // The cheap tests come first, so the grid is built only for a concave ring of 17 to 64
      // vertices with a low fill, for example 40 vertices at 0.6. If it yields no polygon, the
      // simplified ring is tried next.
      if (n <= 64 && out.concave && out.fill_ratio <= 0.72 && candidates.grid_proxy().size() >= 3) {
        chosen = candidates.grid_proxy();
        out.mode = "grid-proxy-auto";
      } else if (candidates.simplified().size() >= 3) {
        chosen = candidates.simplified();
        out.mode = "simplify-auto";
      } else {
        chosen = base;
        out.mode = "original-fallback";
      }
    }
  }
  if (chosen.size() >= 3) out.ring = ensure_negative_orientation(std::move(chosen));
  out.output_vertices = out.ring.size();
  return out;
}

// Works on copies and leaves the input shapes unchanged. The result can be shorter than the input,
// so positions in the two lists need not match; the shape id is the link.
std::vector<ContourShape> prepare_contour_shapes(const std::vector<ContourShape>& shapes, double spacing,
                                                 const ContourPreparationSettings& settings,
                                                 const std::vector<double>& rotations, ContourPreparationStats* stats) {
  const auto start = std::chrono::steady_clock::now();
  ContourPreparationStats s;
  s.settings = settings;
  s.input_rotations = rotations.empty() ? std::vector<double>{0.0} : rotations;
  s.max_rotations = settings.max_rotations == 0 ? 1 : settings.max_rotations;
  s.rotations = normalize_rotation_list(rotations, s.max_rotations);
  s.offset_distance = half_spacing(spacing);
  s.input_shapes = shapes.size();

  std::vector<ContourShape> prepared_shapes;
  for (const ContourShape& shape : shapes) {
    ContourShape copy = shape;
    // A shape with its own rotation list keeps it (a design that must not
    // turn stays upright); the others get the shared list.
    copy.shape_rotations = shape.shape_rotations.empty()
                               ? s.rotations
                               : normalize_rotation_list(shape.shape_rotations, s.max_rotations);
    // A shape without components is handled as a single piece made of its contour.
    const bool multi = !shape.components.empty();
    const PolygonSet pieces = multi ? shape.components : PolygonSet{shape.contour};
    PolygonSet prepared;
    bool invalid = false;
    for (const Polygon& piece : pieces) {
      ++s.components;
      const PreparedComponent p = prepare_contour_shape(piece, settings);
      ContourPreparationDiagnostic row;
      row.shape_id = shape.id;
      row.mode = p.mode;
      row.concave = p.concave;
      row.fill_ratio = p.fill_ratio;
      row.input_vertices = p.input_vertices;
      row.simplify_vertices = p.simplify_vertices;
      row.grid_proxy_vertices = p.grid_proxy_vertices;
      row.output_vertices = p.output_vertices;
      row.offset_distance = s.offset_distance;
      if (p.ring.size() >= 3) {
        // A reduced ring (simplified or a grid proxy) may cut into the piece:
        // it is grown by as much as the piece reaches outside it, so that the
        // outline the worker places holds the whole design.
        // A ring that neither offset grows still gets its half of the gap
        // (grown as its hull or its box), never placed as it is.
        const bool reduced = p.ring != ensure_negative_orientation(remove_collinear_points(piece));
        std::string fallback;
        Polygon grown = reduced ? offset_reduced_component(p.ring, piece, s.offset_distance)
                                : safe_offset_component(p.ring, s.offset_distance, &fallback);
        if (!fallback.empty()) row.note = "the offset refused the ring: its " + fallback + " was grown";
        if (grown.size() < 3) grown = p.ring;
        s.input_vertices += p.input_vertices;
        s.simplify_vertices += p.simplify_vertices;
        s.grid_proxy_vertices += p.grid_proxy_vertices;
        s.output_vertices += p.output_vertices;
        s.offset_vertices += grown.size();
        // Matches on part of the text, so the automatic variants count as well. Renaming a mode in
        // prepare_contour_shape changes these counters.
        if (p.mode.find("simplify") != std::string::npos) ++s.simplified_components;
        if (p.mode.find("grid-proxy") != std::string::npos) {
          ++s.grid_proxy_components;
        } else if (settings.mode == 3) {
          ++s.grid_proxy_fallbacks;
        }
        switch (settings.mode) {
          case 1: ++s.original_mode_components; break;
          case 2: ++s.simplify_mode_components; break;
          case 3: ++s.grid_proxy_mode_components; break;
          default: ++s.auto_mode_components;
        }
        row.component_kind = multi ? "multi-component" : "single-component";
        row.offset_vertices = grown.size();
        prepared.push_back(std::move(grown));
      } else {
        row.component_kind = "invalid-component";
        row.offset_vertices = p.output_vertices;
        invalid = true;
      }
      s.diagnostics.push_back(std::move(row));
    }
    // One unusable component drops the whole shape, as placing the rest would lose a piece of the
    // design. Its diagnostic rows and the totals of its valid components remain.
    if (invalid || prepared.empty()) {
      ++s.dropped_shapes;
      continue;
    }
    copy.components = merge_components(prepared);
    // The first merged component also serves as the contour, so the merge has to yield at least
    // one.
    copy.contour = copy.components.front();
    prepared_shapes.push_back(std::move(copy));
  }

  s.output_shapes = prepared_shapes.size();
  s.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed_ms_since(start)));
  // Moved out last, since the loop still reads the shared rotations and the offset from this
  // record.
  if (stats) *stats = std::move(s);
  return prepared_shapes;
}

}  // namespace qor
