#pragma once

// The "svgnest-parity-placement" strategy of the contour solver: part
// instances, a genetic search over their order and rotations with the
// placement worker as fitness, one final worker run (or the kept run of the
// winner), materialized into the solver's layout.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/contour/internal/parity_instances.h"

#include <cstdint>
#include <vector>

namespace qor {

// At least 6 instances of one group key (key, else source id) whose first
// instance allows both right-angle families and has a concave outline.
bool parity_repeated_concave(const std::vector<ParityPartInstance>& instances);
// At least 6 instances of one group key whose first instance keeps to one
// rotation family, or is near square (aspect at most 1.15).
bool parity_single_source_fast(const std::vector<ParityPartInstance>& instances);
// One polygon of 5 to 16 points filling 0.2 to 0.85 of its box, with a reflex vertex.
bool is_concave_outline(const ParityPartInstance& instance);

// 1 for the single-source search or under 8 instances; else 1 on at most 2
// hardware threads, otherwise min(4, hardware - 1, instances). 0 hardware
// threads count as 1.
std::uint64_t parity_fitness_thread_count(std::size_t instances, bool single_source_fast,
                                          std::uint64_t hardware_threads);

// Never throws for bad geometry or a failed search: those end in the result.
// `hardware_threads` is what the fitness thread count is derived from.
ExperimentalContourSolverResult run_svgnest_parity_strategy(ExperimentalContourSolverResult result,
                                                            const gui::ExperimentalContourBackendRequest& request,
                                                            const VectorNesting& settings,
                                                            const std::vector<ContourShape>& shapes,
                                                            const gui::ExperimentalContourBackendCallbacks& callbacks,
                                                            ExperimentalContourTimingLog& timing,
                                                            std::uint64_t hardware_threads);

}  // namespace qor
