/*
 * Walks a real wizard dialog through five page rebuilds and turns what it saw into a JSON report.
 * The walk fills a WizardRebuildObservations and the report function judges only that struct, so
 * the verdicts can be computed without a window. In each round the order matters: rebuild, let
 * pending events run, read the window size, test the guarded pointers left from the round before,
 * and only then point them at the new page. The dialog is gone before the report is built.
 */
#include "apps/gui/probes/wizard_rebuild_probe.h"

#include "color/linearization_wizard.h"
#include "gui/common/application_style.h"
#include "gui/qtui/linearization/linearization_wizard_dialog.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLayout>
#include <QPointer>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

constexpr std::array<const char*, 5> kVisitNames = {"draft_print", "draft_analyze", "final_analyze", "final_print",
                                                     "draft_print"};
// Step numbers in visit order, which is not numeric order: the final analyze page is step 3 and
// the final print page step 2. The entries must stay aligned with kVisitNames, and with the
// literal indexes 1, 2 and 3 that the walk tests.
constexpr std::array<std::int32_t, 5> kVisitSteps = {0, 1, 3, 2, 0};

// Both limits must hold, here and in expanded(). The two ranges leave a gap: a window of 1100x600
// is neither compact nor expanded and fails whichever check is applied to it.
bool visit_is_compact(const WizardRebuildVisit& visit) { return visit.width <= 1040 && visit.height <= 420; }
bool expanded(const WizardRebuildVisit& visit) { return visit.width >= 1160 && visit.height >= 740; }

}  // namespace

json wizard_rebuild_report(const WizardRebuildObservations& seen) {
  const auto& v = seen.visits;
  json report = {{"ok", false}, {"probe", "linearization_wizard_rebuild"}, {"created", true},
                 {"sequence_completed", true}};
  json visited = json::array();
  for (const char* name : kVisitNames) visited.push_back(name);
  report["steps_visited"] = visited;
  report["rebuild_count"] = visited.size();
  const std::array<const char*, 5> count_keys = {"draft_print_count", "draft_analyze_count", "final_analyze_count",
                                                 "final_print_count", "final_draft_print_count"};
  const std::array<const char*, 5> size_keys = {"initial_draft_print", "draft_analyze", "final_analyze",
                                                "final_print", "return_draft_print"};
  bool pages_filled = true;
  for (std::size_t i = 0; i < v.size(); ++i) {
    report[count_keys[i]] = v[i].page_items;
    // A missing layout is stored as -1, so it fails this test just as an empty page with 0 items
    // does, while the report still shows which of the two it was.
    pages_filled = pages_filled && v[i].page_items > 0;
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    report[std::string(size_keys[i]) + "_width"] = v[i].width;
    report[std::string(size_keys[i]) + "_height"] = v[i].height;
  }
  const bool initial_compact = visit_is_compact(v[0]);
  const bool analyze_expanded = expanded(v[1]) && expanded(v[2]);
  // The last page must also be more than 200 pixels lower than the first analyze page. With a last
  // height of 420, an analyze height of 600 fails (620 < 600 is false) and one of 740 passes.
  const bool return_compact = visit_is_compact(v[3]) && visit_is_compact(v[4]) && v[4].height + 200 < v[1].height;
  report["draft_print_initial_compact"] = initial_compact;
  report["analyze_step_expanded"] = analyze_expanded;
  report["return_print_step_compact"] = return_compact;
  report["stale_draft_print_widget_cleared"] = seen.draft_print_page_gone;
  report["stale_draft_analyze_widget_cleared"] = seen.draft_analyze_page_gone;
  report["stale_final_analyze_widget_cleared"] = seen.final_analyze_page_gone;
  // This key and the one for the analyze panel are true on failure, the reverse of the "_cleared"
  // keys above.
  report["stale_files_list_after_analyze"] = !seen.draft_print_page_gone;
  report["stale_analyze_panel_after_print"] = !(seen.draft_analyze_page_gone && seen.final_analyze_page_gone);
  report["final_apply_timer_started"] = seen.apply_timer_started;
  report["final_apply_timer_deleted_on_rebuild"] = seen.apply_timer_deleted;
  report["apply_timer_started"] = seen.apply_timer_started;
  report["apply_timer_stopped_after_rebuild"] = seen.apply_timer_deleted;
  const bool stale_cleared = seen.draft_print_page_gone && seen.draft_analyze_page_gone && seen.final_analyze_page_gone;
  report["qpointer_guards_cleared"] = stale_cleared && seen.apply_timer_deleted;
  report["details"] = "Linearization wizard rebuild deletes removed content and timers deterministically.";
  report["ok"] = pages_filled && stale_cleared && seen.apply_timer_started && seen.apply_timer_deleted &&
                 initial_compact && analyze_expanded && return_compact;
  return report;
}

std::string probe_linearization_wizard_rebuild() {
  // Widgets cannot be created without a QApplication, so the caller gets a failed report here, in
  // the same JSON form but with only three keys.
  if (qtui::qt_application() == nullptr) {
    const json report = {{"ok", false}, {"probe", "linearization_wizard_rebuild"},
                         {"details", "QApplication is unavailable."}};
    // An indent of -1 keeps the text on one line, and the replace handler substitutes invalid
    // UTF-8 where dump() would otherwise throw.
    return report.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  LinearizationWizardSession session = start_linearization_wizard_session(RipSettings{}, JobSettings{});
  session.draft_source_files = {"draft_input_probe.png"};
  session.draft_output_files = {"draft_print_probe.prt"};
  session.final_source_files = {"final_input_probe.png"};
  session.final_output_files = {"final_print_probe.prt"};

  // Declared outside the dialog's block so that the observations outlive the dialog.
  WizardRebuildObservations seen;
  {
    qtui::LinearizationWizardQtDialog wizard(std::move(session), qtui::LinearizationWizardCallbacks{},
                                             qtui::UiLanguage::english, nullptr);
    wizard.show();
    // A QPointer turns null when its object is destroyed, so isNull() serves as the deletion test
    // without touching the old page.
    QPointer<QWidget> previous_page;
    QPointer<QTimer> final_timer;
    for (std::size_t i = 0; i < kVisitSteps.size(); ++i) {
      wizard.session.step = kVisitSteps[i];
      wizard.error_text.clear();
      wizard.rebuild_step(true);
      // Gives pending events up to 25 ms before the size is read. A page still alive after this
      // counts as not removed.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
      WizardRebuildVisit& visit = seen.visits[i];
      visit.width = wizard.width();
      visit.height = wizard.height();
      // previous_page still refers to the page of visit 0 here, because it is reassigned only at
      // the end of the round.
      if (i == 1) seen.draft_print_page_gone = previous_page.isNull();
      if (i == 2) {
        seen.draft_analyze_page_gone = previous_page.isNull();
        final_timer = wizard.apply_timer();
        seen.apply_timer_started = !final_timer.isNull();
      }
      if (i == 3) {
        seen.final_analyze_page_gone = previous_page.isNull();
        // The started flag is needed because a QPointer that never held a timer is null too, and
        // would otherwise pass as a deleted one.
        seen.apply_timer_deleted = seen.apply_timer_started && final_timer.isNull() && wizard.apply_timer().isNull();
      }
      previous_page = wizard.current_page_widget();
      const QLayout* page_layout = wizard.page_layout();
      visit.page_items = page_layout == nullptr ? -1 : page_layout->count();
    }
  }
  return wizard_rebuild_report(seen).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::app_gui
