/*
 * Does the angle and size arithmetic that decides which rotations a part may take and where it
 * stands in the first placement order. unique_part_rotations normalizes and orders a part's
 * angles, allowed_part_rotations keeps those whose box fits the sheet, and initial_part_rotation
 * picks one by copy index. base_part_order ranks the parts by size. The functions keep no state,
 * so equal input gives equal output.
 */
#include "nesting/genetic/genetic_part.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qor {

namespace {

constexpr double kAngleTolerance = 1e-7;
constexpr double kOrderTolerance = 1e-9;
constexpr double kGeneticFitTolerance = 1e-9;
constexpr double kRightAngles[] = {0.0, 90.0, 180.0, 270.0};

// NaN fails the comparison and becomes 0; +infinity passes through, which is why
// rotated_part_bounds tests for it afterwards.
double positive_or_zero(double v) { return v > 0.0 ? v : 0.0; }

bool holds_angle(const std::vector<double>& list, double angle) {
  return std::any_of(list.begin(), list.end(), [&](double v) { return same_genetic_angle(v, angle); });
}

}  // namespace

double normalize_genetic_angle(double x) {
  if (!std::isfinite(x)) return 0.0;
  double a = std::fmod(x, 360.0);
  // The order of steps matters: -90 becomes 270, while -1e-20 rounds to exactly 360 here and needs
  // the next line to become 0.
  if (a < 0.0) a += 360.0;
  if (std::fabs(a - 360.0) <= kAngleTolerance) a = 0.0;
  return std::round(a * 1000000.0) / 1000000.0;
}

bool same_genetic_angle(double a, double b) {
  return std::fabs(normalize_genetic_angle(a) - normalize_genetic_angle(b)) <= kAngleTolerance;
}

bool is_right_angle(double x) {
  return std::any_of(std::begin(kRightAngles), std::end(kRightAngles), [&](double r) { return same_genetic_angle(x, r); });
}

double right_angle_distance(double x) {
  const double n = normalize_genetic_angle(x);
  double best = 360.0;
  for (double r : kRightAngles) {
    double d = std::fabs(n - normalize_genetic_angle(r));
    // Takes the shorter way round: 350 is 350 away from 0 directly but only 10 across the wrap.
    d = std::min(d, 360.0 - d);
    best = std::min(best, d);
  }
  return best;
}

PartRotationBounds rotated_part_bounds(const ExperimentalContourGeneticPart& part, double angle) {
  for (const auto& b : part.rotation_bounds) {
    if (!same_genetic_angle(b.angle, angle)) continue;
    if (b.valid && std::isfinite(b.width) && std::isfinite(b.height)) {
      return {std::max(b.width, 0.0), std::max(b.height, 0.0), true};
    }
    // A listed angle that is marked invalid or has a non-finite box is rejected; the plain box
    // below does not stand in for it.
    return {0.0, 0.0, false};
  }
  const double w = positive_or_zero(part.width);
  const double h = positive_or_zero(part.height);
  if (std::isinf(w) || std::isinf(h)) return {0.0, 0.0, false};
  if (same_genetic_angle(angle, 0.0) || same_genetic_angle(angle, 180.0)) return {w, h, true};
  if (same_genetic_angle(angle, 90.0) || same_genetic_angle(angle, 270.0)) return {h, w, true};
  const double t = normalize_genetic_angle(angle) * std::numbers::pi / 180.0;
  const double c = std::fabs(std::cos(t));
  const double s = std::fabs(std::sin(t));
  // The box of the turned rectangle, which can exceed that of the outline inside it: 10 x 4 at 45
  // degrees gives about 9.9 x 9.9.
  return {c * w + s * h, s * w + c * h, true};
}

// The result is never empty, which lets callers take front() unchecked. For 45, 350, 10, 180, 0
// the sort gives 0, 180, 10, 350, 45: right angles first, then by distance to one, then by value.
std::vector<double> unique_part_rotations(const std::vector<double>& rotations) {
  const std::vector<double> zero_only{0.0};
  const auto& input = rotations.empty() ? zero_only : rotations;
  std::vector<double> out;
  for (double value : input) {
    const double v = normalize_genetic_angle(value);
    if (!holds_angle(out, v)) out.push_back(v);
  }
  std::stable_sort(out.begin(), out.end(), [](double a, double b) {
    const bool ra = is_right_angle(a);
    const bool rb = is_right_angle(b);
    if (ra != rb) return ra;
    const double da = right_angle_distance(a);
    const double db = right_angle_distance(b);
    if (std::fabs(da - db) > kAngleTolerance) return da < db;
    return a < b;
  });
  return out;
}

std::vector<double> allowed_part_rotations(const ExperimentalContourGeneticPart& part, double sheet_width,
                                           double max_length) {
  std::vector<double> out;
  for (double x : unique_part_rotations(part.rotations)) {
    const auto b = rotated_part_bounds(part, x);
    if (b.valid && b.width <= sheet_width + kGeneticFitTolerance && b.height <= max_length + kGeneticFitTolerance) {
      out.push_back(normalize_genetic_angle(x));
    }
  }
  return out;
}

std::vector<double> right_angle_rotations(const std::vector<double>& rotations) {
  std::vector<double> out;
  for (double v : rotations) {
    if (is_right_angle(v)) out.push_back(v);
  }
  return out;
}

double initial_part_rotation(const ExperimentalContourGeneticPart& part, double sheet_width, double max_length) {
  const auto allowed = allowed_part_rotations(part, sheet_width, max_length);
  // Fitting at none of its angles, the part stays at its first one (and is
  // left unplaced) rather than turn to an angle it does not allow.
  if (allowed.empty()) return unique_part_rotations(part.rotations).front();
  const auto right = right_angle_rotations(allowed);
  if (right.empty()) return allowed[part.copy_index % allowed.size()];
  if (part.copy_count > 1) {
    const bool even = part.copy_index % 2 == 0;
    // Chosen by parity, not by place in the list: with 0, 90 and 270 allowed, copy 3 turns to 270,
    // where the modulo below would give 0. The 0/180 pair wins when both pairs are allowed.
    if (holds_angle(right, 0.0) && holds_angle(right, 180.0)) return even ? 0.0 : 180.0;
    if (holds_angle(right, 90.0) && holds_angle(right, 270.0)) return even ? 90.0 : 270.0;
  }
  return right[part.copy_index % right.size()];
}

bool base_part_order_less(const std::vector<ExperimentalContourGeneticPart>& parts, std::uint64_t i,
                          std::uint64_t j) {
  const auto& a = parts[i];
  const auto& b = parts[j];
  auto area_key = [](const ExperimentalContourGeneticPart& p) {
    return std::isfinite(p.area) ? std::fabs(p.area) : 0.0;
  };
  auto box_key = [](const ExperimentalContourGeneticPart& p) {
    if (!std::isfinite(p.width) || !std::isfinite(p.height)) return 0.0;
    return std::max(p.width, 0.0) * std::max(p.height, 0.0);
  };
  auto side_key = [](const ExperimentalContourGeneticPart& p) {
    return std::max(positive_or_zero(p.width), positive_or_zero(p.height));
  };
  const double aa = area_key(a), ab = area_key(b);
  // Sizes within the tolerance count as equal and leave the decision to the next key: equal areas
  // in boxes of 10 x 4 and 8 x 5 tie on box area too, so the longer side puts the first one ahead.
  if (std::fabs(aa - ab) > kOrderTolerance) return aa > ab;
  const double ba = box_key(a), bb = box_key(b);
  if (std::fabs(ba - bb) > kOrderTolerance) return ba > bb;
  const double la = side_key(a), lb = side_key(b);
  if (std::fabs(la - lb) > kOrderTolerance) return la > lb;
  // Copies compare by number before id, as byte order would put an id ending in 10 before one
  // ending in 2.
  if (a.source_id == b.source_id && a.copy_index != b.copy_index) return a.copy_index < b.copy_index;
  if (a.id == b.id) return i < j;
  return a.id < b.id;  // std::string compares bytes as unsigned
}

std::vector<std::uint64_t> base_part_order(const std::vector<ExperimentalContourGeneticPart>& parts) {
  std::vector<std::uint64_t> order(parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint64_t i, std::uint64_t j) { return base_part_order_less(parts, i, j); });
  return order;
}

}  // namespace qor
