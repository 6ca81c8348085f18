#pragma once

// Where a placed item's ink lands, checked against the ring the nester placed
// it by: every source pixel the compositor prints (alpha above 0) is mapped
// through the placement's frame, crop and turn exactly as the compositor maps
// it, widened by the half pixel its four-tap sampling reaches, and must lie
// inside the placement's rings (or its frame when it has none).

#include "nesting/nesting_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qor::test {

struct PrintedArt {
  std::vector<std::uint8_t> rgba;  // rows top first, packed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Faults, one line each: the placement, the first pixel outside and how far
// outside it lies. Art is looked up by the placement's source id.
std::vector<std::string> printed_outside_outline(const std::vector<NestingSheet>& sheets,
                                                 const std::map<std::string, PrintedArt>& art,
                                                 double tolerance_in = 1e-3);

// Calls `visit` with sheet coordinates of the centre (corner -1) and the four
// corners (0 to 3) of the reach of every printed pixel of the placement.
void for_each_printed_point(const NestingPlacement& p, const PrintedArt& art,
                            const std::function<void(double x, double y, int corner)>& visit);

// Figures of one sheet's printed ink on a grid of `dpi` cells per inch: the
// area inked by two or more placements and the first and last inked rows.
struct PrintedSheetFigures {
  double shared_sq_in = 0.0;
  double first_ink_y = 0.0;
  double last_ink_y = 0.0;
  bool inked = false;
};
PrintedSheetFigures printed_sheet_figures(const NestingSheet& sheet, const std::map<std::string, PrintedArt>& art,
                                          double dpi);

}  // namespace qor::test
