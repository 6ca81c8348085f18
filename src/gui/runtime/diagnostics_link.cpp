#include "gui/runtime/diagnostics_link.h"

#include "core/logger.h"
#include "gui/runtime/uninstalled_seam.h"

#include <exception>

namespace qor::gui::runtime {

void DiagnosticsLink::queue_diagnostics_report(const DiagnosticsReportRequest& report) {
  try {
    std::string line = "kind=" + report.kind + " reason=" + report.reason;
    for (const auto& [key, value] : report.details) line += " " + key + "=" + value;
    Logger::warn("GUI runtime: ", not_installed_message(SeamLibrary::diagnostics, "queue_diagnostics_report"),
                 " Report not queued: ", line);
  } catch (const std::exception&) {
    // A report that cannot even be logged is dropped; the send it is about
    // has already been reported to the operator.
  }
}

void DefaultDiagnosticsLink::set_ui_state_snapshot(UiStatePairs) { note_not_installed(SeamLibrary::diagnostics, "set_ui_state_snapshot"); }

void DefaultDiagnosticsLink::clear_ui_state_snapshot() { note_not_installed(SeamLibrary::diagnostics, "clear_ui_state_snapshot"); }

}  // namespace qor::gui::runtime
