#pragma once

// How the runtime hands the diagnostics the last UI state (key and value
// pairs that the hang and crash reports carry) and the reports it wants sent
// to support. The diagnostics library sits above this one and installs its
// implementation at start-up.

#include "diagnostics/diagnostics_report.h"

#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

using UiStatePairs = std::vector<std::pair<std::string, std::string>>;

class DiagnosticsLink {
 public:
  virtual ~DiagnosticsLink() = default;
  // Takes the pairs over; never fails.
  virtual void set_ui_state_snapshot(UiStatePairs pairs) = 0;
  virtual void clear_ui_state_snapshot() = 0;
  // Puts the report into the pending report queue. Until the program installs
  // the diagnostics library, the report is written as one warning line of
  // the process log that names the library, then its kind, its reason and its
  // details in order. Never throws.
  virtual void queue_diagnostics_report(const DiagnosticsReportRequest& report);
};

// Until the program installs the diagnostics library the list is dropped;
// each call notes itself once per run.
class DefaultDiagnosticsLink : public DiagnosticsLink {
 public:
  void set_ui_state_snapshot(UiStatePairs pairs) override;
  void clear_ui_state_snapshot() override;
};

}  // namespace qor::gui::runtime
