#pragma once

// Closes the vertical slack of a finished layout: its placements are grouped
// into rows of vertically overlapping parts, and each row, top row first,
// moves towards the top of the sheet as far as it stays on the sheet, clear
// by the gap of the rows already settled, and not above the row before it.

#include "nesting/vector/internal/placement_geometry.h"

#include <cstddef>
#include <vector>

namespace qor {

// Moves rows of the set in place; returns the rows moved. When one moved the
// set's length becomes its used length. Across the width a placement is held
// by its placement_sheet_box with the side allowance.
std::size_t compact_rows_upward(VectorNestingSheet& set, double sheet_w, double max_length, double gap,
                                double side_allowance = 0.0);

// Every placement of `row` moved by (0, shift) lies on the sheet and clear of
// the settled placements; an index outside the set fails.
bool row_shift_fits(const VectorNestingSheet& set, const std::vector<std::size_t>& row,
                    const std::vector<std::size_t>& settled, double sheet_w, double max_length, double shift,
                    double gap, double side_allowance = 0.0);

}  // namespace qor
