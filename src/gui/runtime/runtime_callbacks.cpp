/*
 * Wraps each kind of cancel flag in a callable that reads it afresh whenever polled, so a flag set
 * after creation is still seen.
 */
#include "gui/runtime/runtime_callbacks.h"

#include <utility>

namespace qor::gui::runtime {

CancelCheck make_cancel_check(const std::atomic<bool>* flag) {
  return [flag] { return flag != nullptr && flag->load(); };
}

CancelCheck make_cancel_check(const bool* flag) {
  return [flag] { return flag != nullptr && *flag; };
}

CancelCheck make_cancel_check(std::shared_ptr<std::atomic<bool>> flag) {
  return [flag = std::move(flag)] { return flag && flag->load(); };
}

}  // namespace qor::gui::runtime
