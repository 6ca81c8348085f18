#include "diagnostics/ui_state_snapshot.h"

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

UiStatePairs ui_state_snapshot_pairs() {
  UiStateSnapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  return s.pairs;
}

}  // namespace qor
