/*
 * Holds one process-wide wait function in an atomic slot; each run reads the slot and hands over
 * the work, or calls it directly.
 */
#include "gui/platform/ui_wait_seam.h"

#include <atomic>

namespace qor::gui {
namespace {

std::atomic<UiWait>& wait_slot() {
  static std::atomic<UiWait> wait{nullptr};
  return wait;
}

}  // namespace

void set_ui_wait(UiWait wait) { wait_slot().store(wait, std::memory_order_release); }

void run_while_ui_waits(const std::function<void()>& work) {
  if (const UiWait wait = wait_slot().load(std::memory_order_acquire); wait != nullptr) {
    wait(work);
    return;
  }
  work();
}

}  // namespace qor::gui
