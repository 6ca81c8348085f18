#pragma once

// The door of the contour backend: the nest builds hand in part contours and
// get placements back. The entry converts the request for the parity
// strategy, runs the solver and turns its answer into the backend result; no
// exception escapes it.

#include "nesting/contour/contour_backend_records.h"

#include <cstdint>

namespace qor {

gui::ExperimentalContourBackendResult calculate_experimental_contour_native_backend(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks);

// The nesting settings the solver derives from a request (its cancel not set).
VectorNesting experimental_contour_solver_settings(const gui::ExperimentalContourBackendRequest& request);

// Prepares the shapes and runs the request's strategy. Strategy failures come
// back in the result; exceptions of the callbacks propagate.
// `hardware_threads` 0: the cores this process may use (usable_core_count).
ExperimentalContourSolverResult run_experimental_contour_native_solver(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks,
    std::uint64_t hardware_threads = 0);

}  // namespace qor
