// The service's operations that belong to subsystems reached through the seams:
// each forwards to the seam this service copied when it was built.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/settings_dialog_door.h"

#include <optional>
#include <utility>

namespace qor::gui::runtime {

bool run_edit_size_dialog_for_window(RuntimeAreas& areas, std::uintptr_t parent_window,
                                     const EditSizeDialogRequest& request, EditSizeDialogAnswer& answer) {
  const std::optional<EditSizeDialogAnswer> given =
      areas.seams().settings_dialog_door->run_edit_size_dialog(parent_window, request);
  if (!given) return false;
  answer = *given;
  return true;
}

void set_ui_state_snapshot(RuntimeAreas& areas, UiStatePairs pairs) {
  areas.seams().diagnostics->set_ui_state_snapshot(std::move(pairs));
}

void clear_ui_state_snapshot(RuntimeAreas& areas) {
  areas.seams().diagnostics->clear_ui_state_snapshot();
}

}  // namespace qor::gui::runtime
