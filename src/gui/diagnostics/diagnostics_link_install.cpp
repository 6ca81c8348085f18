/*
 * Forwards the runtime's diagnostics calls to the process-wide snapshot functions and puts that
 * forwarder among the installed seams.
 */
#include "gui/diagnostics/diagnostics_link_install.h"

#include "diagnostics/ui_state_snapshot.h"
#include "gui/runtime/runtime_seams.h"

#include <memory>
#include <utility>

namespace qor::gui {

void UiStateDiagnosticsLink::set_ui_state_snapshot(runtime::UiStatePairs pairs) {
  qor::set_ui_state_snapshot(std::move(pairs));
}

void UiStateDiagnosticsLink::clear_ui_state_snapshot() { qor::clear_ui_state_snapshot(); }

void install_diagnostics_link() {
  // Read, change one member, write back: installing a fresh RuntimeSeams would drop the other
  // seams.
  runtime::RuntimeSeams seams = runtime::runtime_seams();
  seams.diagnostics = std::make_shared<UiStateDiagnosticsLink>();
  runtime::install_runtime_seams(std::move(seams));
}

}  // namespace qor::gui
