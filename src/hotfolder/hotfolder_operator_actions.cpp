/*
 * Runs the handler that belongs to an operator action and reports the outcome as a status and a
 * message. The dispatcher checks that the action is in range and has a handler, then calls it
 * once. The name table and the handler table are both indexed by the action's numeric value, so
 * they must keep the enum's order.
 */
#include "hotfolder/hotfolder_operator_actions.h"

namespace qor {
namespace {

// A new action needs its name here, its entry in handler_of and a higher bound in in_range.
constexpr const char* kActionNames[] = {
    "pause_service",  "resume_service",          "flush_deferred_removals", "drop_stale_intents",
    "scan_now",       "reset_counters",          "reset_perf",              "reset_runtime_diagnostics",
    "prune_managed_cache", "clear_processed_journal", "release_held_sources",
};

bool in_range(HotFolderOperatorAction action) {
  const auto v = static_cast<std::int32_t>(action);
  return v >= 0 && v <= 10;
}

// Precondition: in_range(action) holds, because the index is not checked here.
const HotFolderOperatorHandler& handler_of(const HotFolderOperatorBridgeHandlers& h, HotFolderOperatorAction action) {
  const HotFolderOperatorHandler* table[] = {
      &h.pause_service, &h.resume_service, &h.flush_deferred_removals, &h.drop_stale_intents,
      &h.scan_now,      &h.reset_counters, &h.reset_perf,              &h.reset_runtime_diagnostics,
      &h.prune_managed_cache, &h.clear_processed_journal, &h.release_held_sources,
  };
  return *table[static_cast<std::size_t>(action)];
}

}  // namespace

const char* hotfolder_operator_action_name(HotFolderOperatorAction action) {
  return in_range(action) ? kActionNames[static_cast<std::size_t>(action)] : "scan_now";
}

HotFolderOperatorActionResult dispatch_hotfolder_operator_action(const HotFolderOperatorActionRequest& request,
                                                                 const HotFolderOperatorBridgeHandlers* handlers) {
  HotFolderOperatorActionResult result;
  result.action = request.action;
  const std::string name = hotfolder_operator_action_name(request.action);
  // The order counts: the range test guards the table index, the null test guards the dereference,
  // and calling an empty std::function would throw.
  if (!in_range(request.action) || handlers == nullptr || !handler_of(*handlers, request.action)) {
    result.message = "Hot Folder action handler unavailable: " + name;
    return result;
  }
  std::string error;
  if (handler_of(*handlers, request.action)(&error)) {
    result.status = HotFolderOperatorActionStatus::executed;
    result.executed = true;
    result.message = "Hot Folder action executed: " + name;
    return result;
  }
  result.status = HotFolderOperatorActionStatus::failed;
  result.message = error.empty() ? "Hot Folder action failed: " + name : error;
  return result;
}

}  // namespace qor
