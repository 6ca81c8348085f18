#pragma once

// One validity check for every layout the nesters make, done with an
// independent geometry library (Boost.Geometry): every placed ring is its
// input ring turned by the placement's angle and moved by its offset, lies on
// the sheet, no two parts on a sheet share more than a sliver (thickness
// 2 x area / perimeter of the intersection above 0.001 in) or come closer
// than the gap, every input copy is placed or listed unplaced exactly once,
// no copy is turned by an angle its shape does not allow (where the shape
// lists them), and no more sheets are used than allowed.

#include "nesting/rect/nesting_layout.h"
#include "nesting/vector_nesting/vector_nesting.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qor::test {

inline constexpr std::size_t kUnknownShape = std::numeric_limits<std::size_t>::max();

struct OracleShape {
  std::string id;
  PolygonSet rings;  // solid pieces as given to the nester
  PolygonSet holes;
  std::int32_t qty = 0;
  std::vector<double> rotations;  // the angles a copy may be placed at; empty: any
};

struct OraclePart {
  std::string name;
  std::size_t shape = kUnknownShape;  // index into the shapes; unknown skips the transform check
  PolygonSet rings;                   // in sheet coordinates
  PolygonSet holes;
  double angle = 0.0;  // degrees, about the origin
  double x = 0.0;      // where the turned rings' bounds start
  double y = 0.0;
  bool turned_ring = true;  // rings are the shape's rings turned and moved (not a drawn outline)
};

struct OracleSheet {
  std::vector<OraclePart> parts;
};

struct OracleLayout {
  std::vector<OracleSheet> sheets;
  std::vector<std::size_t> unplaced_shapes;  // one entry per unplaced copy, kUnknownShape when not matched
  std::vector<std::string> faults;           // found while reading the producer's records
};

struct OracleLimits {
  double sheet_w = 0.0;
  double max_length = std::numeric_limits<double>::infinity();
  double gap = 0.0;
  double gap_slack = 1e-6;        // how much of the gap a producer may lose (its simplification)
  double thickness = 0.001;       // overlap allowed between two parts
  double transform_tolerance = 1e-6;
  std::int32_t max_sheets = 0;    // 0: no limit
  bool every_copy = true;         // false for a cancelled run: copies may be missing
  // False where a producer's x, y is an anchor turned with the part rather
  // than the corner of its bounds: the rings are then checked for shape and
  // angle, placed where their own bounds start.
  bool offset_is_corner = true;
};

// Shapes as a nester reads them: the components, else the contour.
std::vector<OracleShape> oracle_shapes(const std::vector<ContourShape>& shapes);

// Copies are matched to shapes by name: "<id>" or "<id>#<n>". With
// roll_coordinates each sheet's y starts after the used lengths of the
// sheets before it, and is taken back to the sheet's own start.
OracleLayout oracle_layout(const VectorNestingResult& result, const std::vector<OracleShape>& shapes,
                           bool roll_coordinates = false);

// The rectangle nester's and the nest builds' records: copies are matched to
// `items` by source id (oracle_item_shapes gives the shapes to check them
// against) and each placed rectangle is checked against its item's size,
// turned when the placement says so (clipped by at most the nester's fit
// tolerance of 0.005 in). Rings come from the placement's outline,
// or its rectangle when it has none.
OracleLayout oracle_layout(const NestingLayoutResult& result, const std::vector<NestingItem>& items);

std::vector<OracleShape> oracle_item_shapes(const std::vector<NestingItem>& items);

// Every fault found, one line each; empty when the layout is sound.
std::vector<std::string> layout_faults(const std::vector<OracleShape>& shapes, const OracleLayout& layout,
                                       const OracleLimits& limits);

// The faults joined into one message for a test's failure output.
std::string describe_faults(const std::vector<std::string>& faults);

// The layout checked as a test expectation: each fault is a test failure.
void expect_sound_layout(const VectorNestingResult& result, const std::vector<ContourShape>& shapes,
                         const OracleLimits& limits, bool roll_coordinates = false);

// The rectangle nester's layout of `items` checked against its own settings.
std::vector<std::string> rect_nest_faults(const NestingLayout& layout, const std::vector<NestingItem>& items,
                                          const NestingLayoutResult& result);

// The limits the vector nester's own settings set: its sheet, length, gap and
// most sheets.
OracleLimits nester_limits(const VectorNesting& nester);

// The nester's run checked against its own settings.
VectorNestingResult checked_nest(const VectorNesting& nester, const std::vector<ContourShape>& shapes);
NestingLayoutResult checked_nest(const NestingLayout& layout, const std::vector<NestingItem>& items);

}  // namespace qor::test
