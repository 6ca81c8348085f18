#pragma once

// The GUI runtime's diagnostics link, backed by the process-wide UI state
// snapshot that the hang and crash reports read. The application shell
// installs it at start-up, before it builds the runtime service (the service
// copies the seams when it is built).

#include "gui/runtime/diagnostics_link.h"

namespace qor::gui {

class UiStateDiagnosticsLink : public runtime::DiagnosticsLink {
 public:
  // Both never throw: the snapshot catches and logs its own failures.
  void set_ui_state_snapshot(runtime::UiStatePairs pairs) override;
  void clear_ui_state_snapshot() override;
};

// Makes a UiStateDiagnosticsLink the installed link; the other installed
// seams stay as they are.
void install_diagnostics_link();

}  // namespace qor::gui
