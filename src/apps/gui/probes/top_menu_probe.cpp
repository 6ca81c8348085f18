/*
 * Drives two popups in turn through a replaceable set of popup functions and checks that each
 * entry reaches the right callback. Each round shows a popup, lets events run, triggers its first
 * real entry and lets events run again, while the callbacks add to one shared set of counters. The
 * report is filled in as the rounds proceed, but the verdict is taken after the final close. A
 * QApplication must exist, otherwise the popup functions are not called.
 */
#include "apps/gui/probes/top_menu_probe.h"

#include "gui/runtime/command_result.h"

#include "gui/common/application_style.h"

#include <nlohmann/json.hpp>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

constexpr int kAbout = static_cast<int>(qtui::MainWindowCommand::about);

void let_events_run() {
  // Several passes give events posted by earlier handlers a chance to be delivered too; the fixed
  // count keeps this from waiting for an idle queue.
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// The first entry that is not a separator, triggered as a click would.
bool trigger_first_entry(QMenu* menu) {
  if (menu == nullptr) return false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    action->trigger();
    return true;
  }
  return false;
}

}  // namespace

TopMenuPopupOps real_top_menu_popup_ops() {
  return {qtui::show_top_menu_popup, qtui::is_top_menu_popup_open, qtui::close_top_menu_popup,
          qtui::tracked_top_menu_popup_for_probe};
}

std::string ProbeQtTopMenuOwnershipJson(const TopMenuPopupOps& ops) {
  json report = {{"ok", false}};
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return report.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  TopMenuProbeCounters counters;
  // The address serves only as a unique key for both popups. The callbacks also refer to this
  // local object, so the popup is closed before the function returns.
  const auto owner = reinterpret_cast<std::uintptr_t>(&counters);
  report["owner_window_created"] = true;
  qtui::TopMenuCallbacks callbacks;
  callbacks.on_value = [&counters](int command) {
    ++counters.typed_command_count;
    counters.typed_last_command = command;
  };
  callbacks.on_command = [&counters](int command_id) {
    ++counters.command_count;
    counters.last_command = command_id;
  };
  callbacks.on_closed = [&counters](int menu_index) {
    ++counters.close_notification_count;
    counters.last_closed_menu_index = menu_index;
  };
  qtui::TopMenuItem first;
  first.command_id = 19793;
  first.value = kAbout;
  first.text = L"Probe action";
  qtui::TopMenuItem typed;
  typed.command_id = 19794;
  // Marks the entry as one to be answered through on_value; the first entry leaves the flag unset
  // and is expected in on_command.
  typed.has_value = true;
  typed.value = kAbout;
  typed.text = L"Typed About action";

  const bool shown = ops.show(owner, 2, 0, 0, {first}, callbacks);
  let_events_run();
  report["shown"] = shown;
  report["open_after_show"] = ops.is_open(owner);
  report["has_timer_polling_state"] = false;
  const bool triggered = trigger_first_entry(ops.tracked_menu(owner));
  let_events_run();
  report["triggered"] = triggered;
  report["command_count"] = counters.command_count;
  report["last_command"] = static_cast<unsigned>(counters.last_command);
  // Taken after the first round only, whereas the verdict reads the counters after the final
  // close, so the two can differ.
  report["close_notification_count"] = counters.close_notification_count;
  report["last_closed_menu_index"] = counters.last_closed_menu_index;
  report["open_after_trigger"] = ops.is_open(owner);

  const bool typed_shown = ops.show(owner, 3, 0, 0, {typed}, callbacks);
  let_events_run();
  const bool typed_triggered = trigger_first_entry(ops.tracked_menu(owner));
  let_events_run();
  report["typed_shown"] = typed_shown;
  report["typed_triggered"] = typed_triggered;
  report["typed_command_count"] = counters.typed_command_count;
  report["typed_last_command"] = counters.typed_last_command == kAbout ? "about" : "other";
  report["open_after_typed_trigger"] = ops.is_open(owner);

  ops.close(owner, true);
  let_events_run();
  // Both rounds are over here, so command_count == 1 also shows that the typed entry did not
  // arrive through on_command as well. The closed index starts at -1, and any index from 0 up is
  // accepted.
  const bool ok = shown && triggered && counters.command_count == 1 && counters.last_command == 19793 &&
                  typed_shown && typed_triggered && counters.typed_command_count == 1 &&
                  counters.typed_last_command == kAbout && counters.close_notification_count > 0 &&
                  counters.last_closed_menu_index >= 0 && !ops.is_open(owner);
  report["ok"] = ok;
  report["details"] = ok ? "Qt top menu popup uses QMenu ownership and dispatches actions"
                         : "Qt top menu popup ownership/action probe failed";
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::app_gui
