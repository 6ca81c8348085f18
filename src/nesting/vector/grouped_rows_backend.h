#pragma once

// The backend of the grouped vector mode: copies of each source kept together
// as blocks laid out in rows. Same request and result records as the contour
// backend of the mixed mode.

#include "nesting/contour/contour_backend_records.h"

namespace qor {

inline constexpr const char* kGroupedVectorRowsBackendId = "grouped-vector-row-blocks";

// Never throws for bad input; failures come back in the result.
gui::ExperimentalContourBackendResult calculate_grouped_vector_rows_backend(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks);

}  // namespace qor
