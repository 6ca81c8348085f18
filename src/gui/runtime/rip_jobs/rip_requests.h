#pragma once

// The guard code of a RIP request's source, shared by the request builder
// and the queue's source check, and the answer that names the sources the
// reader refused.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// In this order: no metadata entry 1; not source-backed 0; gone 2; replaced
// or changed (a failed probe included) 3; otherwise 0.
std::int32_t rip_source_guard_state(bool has_metadata, bool source_backed, bool present, bool changed);

// "Could not read selected source metadata: " + the entries ("<file>
// (<reason>)") joined by "; " + ".".
std::string unreadable_sources_text(const std::vector<std::string>& entries);
// Appends what an answer of unreadable_sources_text names (its entries as
// one, still joined) to `entries`; false, appending nothing, for any other
// answer.
bool take_unreadable_sources(const std::string& answer, std::vector<std::string>& entries);

}  // namespace qor::gui::runtime
