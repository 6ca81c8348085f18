#pragma once

// The guard code of a RIP request's source, shared by the request builder
// and the queue's source check.

#include <cstdint>

namespace qor::gui::runtime {

// In this order: no metadata entry 1; not source-backed 0; gone 2; replaced
// or changed (a failed probe included) 3; otherwise 0.
std::int32_t rip_source_guard_state(bool has_metadata, bool source_backed, bool present, bool changed);

}  // namespace qor::gui::runtime
