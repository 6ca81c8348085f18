#include "nesting/vector/grouped_rows_backend.h"

namespace qor {

// The block layout of this mode is not here yet: every request fails, so a
// grouped build reports it instead of laying out something else.
gui::ExperimentalContourBackendResult calculate_grouped_vector_rows_backend(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks) {
  (void)callbacks;
  gui::ExperimentalContourBackendResult r;
  r.backend = kGroupedVectorRowsBackendId;
  r.error = "grouped vector rows backend is not built yet";
  r.layout.stats.input_shapes = request.shapes.size();
  return r;
}

}  // namespace qor
