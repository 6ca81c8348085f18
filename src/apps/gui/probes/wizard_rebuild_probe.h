#pragma once

// The linearization wizard rebuild self-test: the wizard walked through its
// steps by rebuilding its page directly (nothing printed or measured), with
// the checks that every rebuild deletes the page and the timer it replaces,
// that each page has content and that the window is compact on the print
// steps and large on the analyze steps.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string>

namespace qor::app_gui {

// What the walk saw at each of its five visits (draft print, draft analyze,
// final analyze, final print, draft print).
struct WizardRebuildVisit {
  int page_items = -1;  // -1: no page layout
  int width = 0;
  int height = 0;
};
struct WizardRebuildObservations {
  std::array<WizardRebuildVisit, 5> visits{};
  bool draft_print_page_gone = false;    // after the draft analyze rebuild
  bool draft_analyze_page_gone = false;  // after the final analyze rebuild
  bool final_analyze_page_gone = false;  // after the final print rebuild
  bool apply_timer_started = false;      // on final analyze
  bool apply_timer_deleted = false;      // after the final print rebuild, guard empty too
};

// The report's verdicts over what the walk saw.
nlohmann::json wizard_rebuild_report(const WizardRebuildObservations& seen);

// The walk over a real wizard; the report as compact JSON text.
std::string probe_linearization_wizard_rebuild();

}  // namespace qor::app_gui
