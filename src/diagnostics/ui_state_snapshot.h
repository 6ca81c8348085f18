#pragma once

// The process-wide UI state snapshot: the small ordered list of (key, value)
// texts the GUI runtime keeps current, so a hang report can say what the
// interface was doing. The list is replaced whole and copied whole under its
// own mutex; sanitising happens before the publish, report work after the copy.

#include <string>
#include <utility>
#include <vector>

namespace qor {

using UiStatePairs = std::vector<std::pair<std::string, std::string>>;

// Makes `pairs` the stored list, as given (the publisher has sanitised them).
void store_ui_state_snapshot_pairs(UiStatePairs pairs);
// A copy of the stored list, in stored order.
UiStatePairs ui_state_snapshot_pairs();

}  // namespace qor
