/*
 * Turns an updater failure into a queued diagnostics report, a message to the user and an exit
 * code. A shared helper runs these steps in order, and two public wrappers choose its stage name
 * and dialog. The report step also works alone, for a caller that shows its own message.
 */
#include "apps/updater/internal/updater_failure.h"

#include "apps/updater/internal/updater_dialogs.h"
#include "apps/updater/internal/updater_start_guard.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_uploader.h"
#include "update/update_trace.h"

namespace qor::updater {

namespace {

int fail_with(UpdaterFailureContext& context, const std::string& stage, const std::string& message,
              void (*show)(const std::string&)) {
  report_updater_error(context, stage, message);
  // Null until a run has attached its progress display; closed first so that it does not stay up
  // beside the dialog.
  if (context.progress != nullptr) context.progress->close();
  show(message);
  stop_diagnostics_uploader();
  return kExitFailure;
}

}  // namespace

void report_updater_error(const UpdaterFailureContext& context, const std::string& stage,
                          const std::string& message) {
  const update::UpdaterLaunchRequest& r = context.request;
  DiagnosticsReportRequest report;
  report.kind = "updater_error";
  // With no message the stage name serves as the reason.
  report.reason = message.empty() ? stage : message;
  report.log_path = update::update_trace_log_path();
  report.details = {{"stage", stage},
                    {"trace_log_path", report.log_path},
                    {"target_dir", r.target_dir},
                    {"restart_exe", r.restart_exe},
                    {"download_url", update::strip_url_query_and_fragment(r.download_url)},
                    {"fallback_download_url", update::strip_url_query_and_fragment(r.fallback_download_url)}};
  queue_diagnostics_report(report);
  // The uploader is only started here, so the caller must stop it before it returns its exit code.
  start_diagnostics_uploader();
}

int fail_updater(UpdaterFailureContext& context, const std::string& message) {
  return fail_with(context, "error", message, &show_updater_failed_message);
}

int fail_updater_at_apply(UpdaterFailureContext& context, const std::string& message) {
  return fail_with(context, "apply", message, &show_update_failure_dialog);
}

}  // namespace qor::updater
