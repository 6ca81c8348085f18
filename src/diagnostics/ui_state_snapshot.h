#pragma once

// The process-wide UI state snapshot: the small ordered list of (key, value)
// texts the GUI runtime keeps current, so a hang report can say what the
// interface was doing. The list is replaced whole and copied whole under its
// own mutex; sanitising happens before the publish, report work after the copy.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qor {

using UiStatePairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kUiStateSnapshotPairs = 80;
inline constexpr std::size_t kUiStateValueBytes = 256;

// The GUI runtime's publish: keeps the first 80 pairs, makes each key a
// diagnostics token (empty -> "diagnostics", bytes outside the token set ->
// "_"), sanitises each value as a report detail and cuts it to 256 bytes +
// "...", then swaps the list in. Never throws ("runtime state set" is logged
// and the previous list stays).
void set_ui_state_snapshot(UiStatePairs pairs);
// Empties the list (runtime teardown); never throws.
void clear_ui_state_snapshot();

// Makes `pairs` the stored list, as given (the publisher has sanitised them).
void store_ui_state_snapshot_pairs(UiStatePairs pairs);
// A copy of the stored list, in stored order.
UiStatePairs ui_state_snapshot_pairs();

}  // namespace qor
