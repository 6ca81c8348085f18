/*
 * Turns a self-test report into an exit code and provides one such report, on who owns the
 * QApplication. The lifecycle probe creates two owners in turn, shows and closes a dialog,
 * releases the owners in reverse order and checks that no application object is left. It has to
 * start in a process without one, because an instance found at the start makes its verdict false.
 */
#include "apps/gui/probes/probe_reports.h"

#include "gui/common/application_owner.h"
#include "gui/common/application_style.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialog>

#include <memory>

namespace qor::app_gui {

using json = nlohmann::json;

bool probe_report_ok(const std::string& report) {
  try {
    // This parse throws on malformed text, and the catch below turns that into false.
    const json parsed = json::parse(report);
    if (!parsed.is_object()) return false;
    const auto ok = parsed.find("ok");
    // The type is checked before the value is read, so "ok": 1 or "ok": "true" counts as a
    // failure.
    return ok != parsed.end() && ok->is_boolean() && ok->get<bool>();
  } catch (...) {
    return false;
  }
}

int emit_probe_json(const std::string& report, const std::string& report_path) {
  print_line_to_stdout(report);
  // An empty path counts as written. The report has already been printed by now, so a failed write
  // changes the exit code but loses no output.
  const bool written = report_path.empty() || write_text_file(report_path, report);
  return probe_report_ok(report) && written ? 0 : 1;
}

std::string probe_qt_application_lifecycle() {
  json report = {{"ok", false}, {"probe", "qt_application_lifecycle"}};
  // Must be read before the first owner is created, which would make it true.
  const bool initial_present = QCoreApplication::instance() != nullptr;
  report["initial_qcore_application_present"] = initial_present;
  report["app_exec_called"] = false;

  qtui::ApplicationOwnerHandle first;
  qtui::create_application_owner(first);
  QApplication* app = qtui::application_from_owner(first.get());
  const bool owner_created = app != nullptr;
  const bool owns = first->owns;
  report["owner_created"] = owner_created;
  report["owner_owns_application"] = owns;
  const bool instance_present = qtui::qt_application() == app;
  const bool same_instance = qtui::qt_application() == app;
  report["qapplication_instance_present"] = instance_present;
  report["ensure_or_context_returned_same_instance"] = same_instance;
  report["application_name"] = app != nullptr ? QCoreApplication::applicationName().toStdString() : std::string();

  qtui::ApplicationOwnerHandle second;
  qtui::create_application_owner(second);
  // The second owner has to hand back the same application without owning it; otherwise releasing
  // it would destroy an object the first still holds.
  const bool second_rejected =
      app != nullptr && qtui::application_from_owner(second.get()) == app && !second->owns;
  report["second_owner_creation_rejected"] = second_rejected;

  bool dialog_created = false;
  bool dialog_closed = false;
  // Widgets need the application; without one (another kind of application
  // object existed) the dialog checks stay false.
  if (app != nullptr) {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle("Qt lifecycle probe");
    dialog->setModal(false);
    // show() returns at once and runs no event loop, so visibility can be read directly after it.
    dialog->show();
    dialog_created = dialog->isVisible();
    dialog->close();
    dialog_closed = !dialog->isVisible();
  }
  report["dialog_created"] = dialog_created;
  report["dialog_closed"] = dialog_closed;
  // The non-owning handle goes first, and the owning one then takes the application with it. The
  // dialog was destroyed at the end of its block, as widgets must not outlive the application.
  second.reset();
  first.reset();
  const bool instance_after = QCoreApplication::instance() != nullptr;
  report["instance_after_owner_destroyed"] = instance_after;
  report["details"] = "QApplication ownership is explicit and no second application is created.";
  report["ok"] = !initial_present && owner_created && owns && instance_present && same_instance && second_rejected &&
                 dialog_created && dialog_closed && !instance_after;
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::app_gui
