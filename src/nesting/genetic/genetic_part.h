#pragma once

// How the genetic search sees one part instance: a few numbers of its outline
// and the rotations it may take, with the angle arithmetic the search relies on.
// Angles are degrees, normalized to a grid of 1e-6 and compared within 1e-7.
// Nothing here draws random numbers.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct ExperimentalContourGeneticRotationBounds {
  double angle = 0.0;
  double width = 0.0;  // bounding box of the outline rotated by angle
  double height = 0.0;
  bool valid = false;
};

struct ExperimentalContourGeneticPart {
  std::string id;
  std::string source_id;  // may be empty
  std::uint64_t copy_index = 0;
  std::uint64_t copy_count = 1;
  double area = 0.0;  // absolute outline area
  double width = 0.0;
  double height = 0.0;
  std::vector<double> rotations;  // may be empty (then only 0)
  std::vector<ExperimentalContourGeneticRotationBounds> rotation_bounds;  // where known
};

struct PartRotationBounds {
  double width = 0.0;
  double height = 0.0;
  bool valid = false;
};

double normalize_genetic_angle(double x);
bool same_genetic_angle(double a, double b);
bool is_right_angle(double x);
double right_angle_distance(double x);

PartRotationBounds rotated_part_bounds(const ExperimentalContourGeneticPart& part, double angle);
std::vector<double> unique_part_rotations(const std::vector<double>& rotations);
// The part's rotations whose box fits the sheet, in the order of unique_part_rotations.
std::vector<double> allowed_part_rotations(const ExperimentalContourGeneticPart& part, double sheet_width,
                                           double max_length);
std::vector<double> right_angle_rotations(const std::vector<double>& rotations);
// Deterministic first rotation: copies of one shape alternate over a half turn.
double initial_part_rotation(const ExperimentalContourGeneticPart& part, double sheet_width, double max_length);

// Largest parts first; a stable order of indices into parts.
std::vector<std::uint64_t> base_part_order(const std::vector<ExperimentalContourGeneticPart>& parts);
bool base_part_order_less(const std::vector<ExperimentalContourGeneticPart>& parts, std::uint64_t i,
                          std::uint64_t j);

}  // namespace qor
