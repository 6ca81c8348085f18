#pragma once

// How the runtime hands the diagnostics the last UI state (key and value
// pairs that the hang and crash reports carry). The diagnostics library sits
// above this one and installs its implementation at start-up.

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
};

// Until the diagnostics are installed the list is dropped; each call notes
// itself once per run.
class DefaultDiagnosticsLink : public DiagnosticsLink {
 public:
  void set_ui_state_snapshot(UiStatePairs pairs) override;
  void clear_ui_state_snapshot() override;
};

}  // namespace qor::gui::runtime
