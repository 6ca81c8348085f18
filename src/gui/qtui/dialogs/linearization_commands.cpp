// The draft, final and wizard linearization commands: each starts from the
// runtime's settings, runs its part of the linearization user interface
// through the runtime's seam and saves what was applied.

#include "gui/qtui/dialogs/linearization_commands.h"

// Engine headers before any Qt header.
#include "color/linearization_wizard.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/runtime/linearization_ui_seam.h"
#include "gui/runtime/linearization_wizard_seam.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/uninstalled_seam.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include "gui/common/application_style.h"

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

namespace qor::qtui {

// The worker reaches back to this thread in three ways: queued status lines, blocking state
// changes, and a final queued quit. The lambdas capture locals and parameters by reference, which
// holds because the worker is joined before this function returns.
bool print_wizard_charts_off_ui_thread(gui::runtime::ProductQtRuntimeService& service,
                                       const std::vector<std::string>& charts, const RipSettings& settings,
                                       const JobSettings& job_settings, const std::string& suffix,
                                       const std::function<void(const std::string&)>& status,
                                       std::vector<std::string>& outputs, std::string& message, std::string& error) {
  QApplication* app = qt_application();
  // The inline call passes no owner-thread runner. Only the application's own thread may go on to
  // the local loop, since that loop is what serves the worker's calls.
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    return service.run_linearization_wizard_print(charts, settings, job_settings, suffix, status, outputs, message,
                                                  error);
  }
  QEventLoop loop;
  QObject owner;  // lives on this thread: the queued work and lines run here
  const std::function<void(const std::string&)> lines = status;
  // Returns before the line is shown, so the posted call holds its own copies of the callback and
  // the text; a reference to the line could dangle by then. An empty callback is dropped here
  // because calling it would throw.
  const auto queued_status = [&owner, lines](const std::string& line) {
    if (!lines) return;
    QMetaObject::invokeMethod(&owner, [lines, line] { lines(line); }, Qt::QueuedConnection);
  };
  // Blocks the worker until the work has run on this thread, which is why capturing the work and
  // the exception slot by reference is enough. It must be called from the worker: a blocking
  // queued call made from the receiver's own thread deadlocks.
  const auto on_owner_thread = [&owner](const std::function<void()>& work) {
    std::exception_ptr thrown;
    QMetaObject::invokeMethod(
        &owner,
        [&work, &thrown] {
          // An exception must not travel through Qt's event delivery. It is caught on this thread
          // and rethrown on the worker, so the print sees it as if the work had failed in place.
          try {
            work();
          } catch (...) {
            thrown = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (thrown) std::rethrow_exception(thrown);
  };
  bool printed = false;
  std::exception_ptr failure;
  // An exception leaving a thread function ends the process, so the worker stores it and this
  // thread rethrows it after the join.
  std::thread worker([&] {
    try {
      // The worker writes the caller's outputs, message and error directly; they may be read again
      // only after the join.
      printed = service.run_linearization_wizard_print(charts, settings, job_settings, suffix, queued_status, outputs,
                                                       message, error, on_owner_thread);
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted after every status line, so the loop delivers them all first.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // A worker that finishes before this line loses nothing, because its quit is a queued event that
  // waits for the loop to start. A direct quit call made that early would have no effect, and the
  // loop would then run forever. User input is held back meanwhile, so the operator cannot start
  // another command from inside the print.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The join makes the worker's writes to printed and failure visible here; destroying a thread
  // that is still joinable would end the process.
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return printed;
}

namespace {

// The seam's own default means the program did not install the linearization
// UI: its commands then say so instead of answering as if the operator had cancelled.
bool linearization_dialogs_built(gui::runtime::LinearizationUiSeam& ui) {
  // The cast also matches classes derived from the default seam, so an implementation that
  // inherits from it would be reported as not installed.
  return dynamic_cast<gui::runtime::DefaultLinearizationUiSeam*>(&ui) == nullptr;
}

CommandResult not_installed_linearization_ui(std::string_view operation) {
  return gui::runtime::not_installed_result(gui::runtime::SeamLibrary::linearization_ui, operation);
}

}  // namespace

// The dialog works on a copy of the service's settings. Saving comes before the preview defaults
// are refreshed, so a cancel or a failed save returns with those defaults untouched.
CommandResult QtSettingsDialogs::show_draft_linearization_with_result(Service& service,
                                                                      const UiWindowContext& context) {
  gui::runtime::LinearizationUiSeam& ui = *service.seams().linearization_ui;
  if (!linearization_dialogs_built(ui)) return not_installed_linearization_ui("show_draft_linearization_dialog");
  RipSettings settings = service.rip_settings;
  const JobSettings job = load_job_settings(settings);
  if (!ui.show_draft_linearization_dialog(context.native_window, settings, service.ui_language(), job)) {
    return make_cancelled_command_result("Draft linearization dialog cancelled.",
                                         "product_gui_runtime.draft_linearization_cancelled");
  }
  if (!save_rip_settings(settings)) {
    return service.failed("Draft linearization settings could not be saved.",
                          "product_gui_runtime.draft_linearization_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  return service.succeeded("Draft linearization applied.", "product_gui_runtime.draft_linearization");
}

// Follows the same steps as the draft command: copy, dialog, save, then refresh the preview
// defaults.
CommandResult QtSettingsDialogs::show_linearization_with_result(Service& service, const UiWindowContext& context) {
  gui::runtime::LinearizationUiSeam& ui = *service.seams().linearization_ui;
  if (!linearization_dialogs_built(ui)) return not_installed_linearization_ui("run_linearization_dialog_with_job");
  RipSettings settings = service.rip_settings;
  const JobSettings job = load_job_settings(settings);
  // Here 0 means applied and any other number means cancelled, the reverse of the draft dialog's
  // bool.
  if (ui.run_linearization_dialog_with_job(context.native_window, settings, job, service.ui_language()) != 0) {
    return make_cancelled_command_result("Linearization dialog cancelled.",
                                         "product_gui_runtime.linearization_cancelled");
  }
  if (!save_rip_settings(settings)) {
    return service.failed("Linearization settings could not be saved.",
                          "product_gui_runtime.linearization_save_failed");
  }
  service.apply_settings_to_preview_defaults(settings);
  return service.succeeded("Linearization applied.", "product_gui_runtime.linearization");
}

// Unlike the other two commands this one saves nothing itself. It wraps two of the runtime's
// callbacks, one to move the chart print off the UI thread and one to note a successful commit,
// and then reports from the wizard's answer and that note.
CommandResult QtSettingsDialogs::show_linearization_wizard_with_result(Service& service,
                                                                       const UiWindowContext& context) {
  gui::runtime::LinearizationWizardSeam& wizard = *service.seams().linearization_wizard;
  // The wizard has a seam and a default class of its own, but its absence is reported under the
  // same linearization UI library.
  if (dynamic_cast<gui::runtime::DefaultLinearizationWizardSeam*>(&wizard) != nullptr) {
    return not_installed_linearization_ui("run_linearization_wizard");
  }
  gui::runtime::LinearizationWizardCallbacks callbacks =
      gui::runtime::make_linearization_wizard_callbacks(service, context.native_window);
  // Holds the service by reference, so the callback must not be called after the service is gone.
  callbacks.rip_targets = [&service](const std::vector<std::string>& charts, const RipSettings& settings,
                                     const JobSettings& job_settings, const std::string& suffix,
                                     const std::function<void(const std::string&)>& log_line,
                                     std::vector<std::string>& outputs, std::string& message, std::string& error) {
    return print_wizard_charts_off_ui_thread(service, charts, settings, job_settings, suffix, log_line, outputs,
                                             message, error);
  };
  // The commit callback saves whatever the wizard produced, so a wizard that
  // applied its result completed even when it was closed afterwards.
  auto applied = std::make_shared<bool>(false);
  // The previous callback is moved into the wrapper before the wrapper takes its place; reaching
  // it through the callbacks object instead would make the wrapper call itself without end. The
  // flag is shared because the callbacks are moved into the wizard while this command still has to
  // read it.
  callbacks.apply_to_system = [apply = std::move(callbacks.apply_to_system), applied](
                                  LinearizationWizardSession& session, std::string& error) {
    const bool ok = apply && apply(session, error);
    // The flag is set but not cleared, so one successful commit followed by a failed one still
    // counts as applied.
    if (ok) *applied = true;
    return ok;
  };
  const JobSettings job = load_job_settings(service.rip_settings);
  const bool accepted = wizard.run_linearization_wizard(context.native_window,
                                                        start_linearization_wizard_session(service.rip_settings, job),
                                                        std::move(callbacks), service.ui_language());
  // Cancelled needs both: the wizard was not accepted and no commit succeeded. Closing the window
  // after a commit therefore reports success, as does accepting without one.
  if (!accepted && !*applied) {
    return make_cancelled_command_result("Linearization wizard closed; nothing was applied.",
                                         "product_gui_runtime.linearization_wizard_cancelled");
  }
  return service.succeeded("Linearization wizard dialog completed.", "product_gui_runtime.linearization_wizard");
}

}  // namespace qor::qtui
