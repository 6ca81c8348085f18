// The wizard rebuild probe over the real wizard, and its verdicts over walks
// that went wrong: a page hidden instead of deleted, a timer kept, windows at
// the edges of compact.

#include "apps/gui/probes/dialog_geometry_probes.h"
#include "apps/gui/probes/wizard_rebuild_probe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace qor::test {
namespace {

using app_gui::WizardRebuildObservations;
using nlohmann::json;

// Checks the wizard rebuild probe and the dialog geometry probes through the JSON they return. The
// first and last tests run the probes and parse their text. The middle test needs no wizard: it
// takes the observations of a walk without faults, changes them, hands them to
// wizard_rebuild_report and reads one key of the result along with the overall "ok".
TEST(WizardRebuildProbe, TheRealWizardPasses) {
  const json report = json::parse(app_gui::probe_linearization_wizard_rebuild());
  EXPECT_EQ(report["ok"], true) << report.dump(2);
  EXPECT_EQ(report["probe"], "linearization_wizard_rebuild");
  // The five rebuilds match the five steps listed below; draft_print counts twice, since the walk
  // ends on the step it began with.
  EXPECT_EQ(report["rebuild_count"], 5);
  EXPECT_EQ(report["steps_visited"],
            json::array({"draft_print", "draft_analyze", "final_analyze", "final_print", "draft_print"}));
  EXPECT_EQ(report["qpointer_guards_cleared"], true);
  EXPECT_EQ(report["stale_files_list_after_analyze"], false);
  EXPECT_EQ(report["apply_timer_stopped_after_rebuild"], true);
  EXPECT_EQ(report["initial_draft_print_width"], 960);
  EXPECT_EQ(report["draft_analyze_height"], 820);
  EXPECT_EQ(report["details"], "Linearization wizard rebuild deletes removed content and timers deterministically.");
}

// The baseline each case starts from, with visits in walk order: draft print, draft analyze, final
// analyze, final print, draft print again. Each visit gives page items, width and height, so {2,
// 960, 340} is a print page with two items at 960 x 340. The pages count as gone and the timer as
// started and deleted, so the unchanged walk must pass.
WizardRebuildObservations good_walk() {
  WizardRebuildObservations seen;
  seen.visits = {{{2, 960, 340}, {1, 1240, 820}, {1, 1240, 820}, {2, 960, 340}, {2, 960, 340}}};
  seen.draft_print_page_gone = seen.draft_analyze_page_gone = seen.final_analyze_page_gone = true;
  seen.apply_timer_started = seen.apply_timer_deleted = true;
  return seen;
}

TEST(WizardRebuildProbe, VerdictsOverWalksThatWentWrong) {
  // The change is applied to a fresh baseline, key names the report entry to look at, value is
  // what it should hold, and ok is the verdict on the whole walk.
  struct Case {
    const char* what;
    std::function<void(WizardRebuildObservations&)> change;
    const char* key;
    bool value;
    bool ok;
  };
  // The numeric cases sit on the limits. 1040 x 420 still passes as compact, while one pixel more
  // in width fails. For the return to draft print, 820 - 620 = 200 is not enough of a drop from
  // the analyze height; the baseline drops by 820 - 340 = 480.
  const Case cases[] = {
      {"as it should be", [](WizardRebuildObservations&) {}, "qpointer_guards_cleared", true, true},
      {"draft print page hidden, not deleted", [](auto& s) { s.draft_print_page_gone = false; },
       "qpointer_guards_cleared", false, false},
      {"same walk, its own check", [](auto& s) { s.draft_print_page_gone = false; }, "stale_files_list_after_analyze",
       true, false},
      {"final analyze page kept", [](auto& s) { s.final_analyze_page_gone = false; },
       "stale_analyze_panel_after_print", true, false},
      {"apply timer kept", [](auto& s) { s.apply_timer_deleted = false; }, "apply_timer_stopped_after_rebuild",
       false, false},
      {"1040 x 420 is still compact", [](auto& s) { s.visits[0] = {2, 1040, 420}; }, "draft_print_initial_compact",
       true, true},
      {"1041 wide is not", [](auto& s) { s.visits[0] = {2, 1041, 340}; }, "draft_print_initial_compact", false,
       false},
      {"returned print exactly 200 lower", [](auto& s) { s.visits[4] = {2, 960, 620}; s.visits[1].height = 820; },
       "return_print_step_compact", false, false},
      {"an empty page", [](auto& s) { s.visits[3].page_items = 0; }, "final_print_count", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one case's change can't leak into the next.
    WizardRebuildObservations seen = good_walk();
    c.change(seen);
    const json report = app_gui::wizard_rebuild_report(seen);
    // Value is compared only where the report holds a boolean under the key; otherwise the case
    // rests on ok alone.
    if (report[c.key].is_boolean()) {
      EXPECT_EQ(report[c.key], c.value);
    }
    EXPECT_EQ(report["ok"], c.ok);
  }
}

TEST(DialogGeometryProbe, TheDraftLinearizationAndImageProcessingDialogsAreMeasured) {
  const json report = json::parse(app_gui::probe_qt_dialog_geometry_draft_linearization());
  EXPECT_EQ(report["probe"], "draft_linearization_dialog_geometry");
  EXPECT_EQ(report["ok"], true) << report.dump(2);
  // Must stop the test on failure, because the lines below index both entries.
  ASSERT_EQ(report["dialogs"].size(), 2u);
  EXPECT_EQ(report["dialogs"][0]["name"], "draft_linearization");
  EXPECT_EQ(report["dialogs"][1]["name"], "draft_linearization_graph_zoom");
  for (const json& entry : report["dialogs"]) {
    EXPECT_EQ(entry["ok"], true);
    EXPECT_EQ(entry["timed_out"], false);
  }
  const json whole = json::parse(app_gui::qt_dialog_geometry_report());
  EXPECT_EQ(whole["probe"], "qt_dialog_geometry");
  // The full report has to contain the same section as the separate call gave, so a value that
  // differs from call to call would break this equality.
  EXPECT_EQ(whole["draft_linearization"], report);
  EXPECT_EQ(whole["ok"], true) << whole.dump(2);
  const json& image = whole["image_processing"];
  EXPECT_EQ(image["name"], "image_processing");
  EXPECT_EQ(image["resized_larger"], true);
  EXPECT_EQ(image["details"], "Image processing dialog is layout-minimum resizable.");
}

}  // namespace
}  // namespace qor::test
