#include "gui/runtime/diagnostics_link.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

void DefaultDiagnosticsLink::set_ui_state_snapshot(UiStatePairs) { note_not_built("set_ui_state_snapshot"); }

void DefaultDiagnosticsLink::clear_ui_state_snapshot() { note_not_built("clear_ui_state_snapshot"); }

}  // namespace qor::gui::runtime
