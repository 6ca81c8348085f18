#include "diagnostics/ui_state_snapshot.h"

#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"

#include <exception>
#include <mutex>

namespace qor {
namespace {

struct UiStateSnapshot {
  std::mutex mutex;
  UiStatePairs pairs;
};

UiStateSnapshot& snapshot() {
  static auto* s = new UiStateSnapshot;
  return *s;
}

}  // namespace

void store_ui_state_snapshot_pairs(UiStatePairs pairs) {
  UiStateSnapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  s.pairs.swap(pairs);
  // The old list is freed after the lock is released, when `pairs` goes.
}

void set_ui_state_snapshot(UiStatePairs pairs) {
  try {
    if (pairs.size() > kUiStateSnapshotPairs) pairs.resize(kUiStateSnapshotPairs);
    // All sanitising happens before the lock: the UI thread holds it only
    // for the swap.
    for (auto& [key, value] : pairs) {
      key = sanitize_diagnostics_token(key);
      value = sanitize_detail_value(key, value);
      if (value.size() > kUiStateValueBytes) {
        value.resize(kUiStateValueBytes);
        value += "...";
      }
    }
    store_ui_state_snapshot_pairs(std::move(pairs));
  } catch (const std::exception& e) {
    log_diagnostics_exception("runtime state set", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("runtime state set");
  }
}

void clear_ui_state_snapshot() {
  try {
    store_ui_state_snapshot_pairs({});
  } catch (...) {
  }
}

UiStatePairs ui_state_snapshot_pairs() {
  UiStateSnapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  return s.pairs;
}

}  // namespace qor
