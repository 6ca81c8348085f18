#pragma once

// How the runtime service reaches the RIP jobs, the RIP output list and the
// printer send until that code is built into this library. Each operation
// carries the RIP-jobs code's own name and arguments, with the service passed
// in; the default answers that it is not built.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/ui_window_context.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class ProductQtRuntimeService;

class RipJobsSeam {
 public:
  virtual ~RipJobsSeam() = default;
  // Rebuilds rip_outputs from the RIP output "state.json" and their preview stores.
  virtual void restore_rip_outputs_state(ProductQtRuntimeService& service) = 0;
  virtual qtui::CommandResult start_rip_for_selection(ProductQtRuntimeService& service,
                                                      std::vector<std::string> row_ids,
                                                      const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult cancel_active_rip(ProductQtRuntimeService& service) = 0;
  // Queues the print files of the outputs for the printer, one send at a time.
  virtual void enqueue_rip_output_for_print(ProductQtRuntimeService& service, const std::vector<std::string>& output_ids,
                                            std::uintptr_t native_window) = 0;
  virtual qtui::CommandResult set_rip_output_selection(ProductQtRuntimeService& service,
                                                       const std::vector<std::string>& output_ids) = 0;
  // Starts queued RIP jobs while workers are free.
  virtual void dispatch_rip_queue(ProductQtRuntimeService& service) = 0;
  // The snapshot's polls of the guard, the RIP workers and the printer send.
  virtual void collect_pre_rip_guard_completion(ProductQtRuntimeService& service) = 0;
  virtual void apply_rip_completion(ProductQtRuntimeService& service) = 0;
  virtual void apply_tcp_send_completion(ProductQtRuntimeService& service) = 0;
  // Rebuilds the state hub's output rows from rip_outputs; true when they changed.
  virtual bool rebuild_rip_output_rows(ProductQtRuntimeService& service) = 0;
  virtual void sort_rip_output_records(ProductQtRuntimeService& service) = 0;
  virtual void save_rip_outputs_state(ProductQtRuntimeService& service) = 0;
  // Copies the preview message and the first sheet's facts into the fields the snapshot reads.
  virtual void refresh_ready_output_summary(ProductQtRuntimeService& service) = 0;
  // Cancels the selected RIP jobs and the sends of the selected outputs.
  virtual qtui::CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService& service,
                                                       const std::vector<std::string>& ids) = 0;
  // Removes the output records and their files, then saves the state; false
  // when nothing was removed.
  virtual bool remove_rip_outputs(ProductQtRuntimeService& service, const std::vector<std::string>& ids) = 0;
  // The path proposed when one output file is saved, UTF-8.
  virtual std::string rip_output_save_path_for_record(ProductQtRuntimeService& service, const std::string& id) = 0;
  // Copies the record's one output file to `path`; false with `error`.
  virtual bool save_selected_rip_output_file(ProductQtRuntimeService& service, const std::string& id,
                                             const std::string& path, std::string* error) = 0;
  // Copies every output file of the records into `folder`; false with `error`.
  virtual bool save_rip_outputs_to_folder(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                          const std::string& folder, std::string* error) = 0;
  // The file a laid-out row is ripped from: its processed source when its
  // effects call for one, else the plain source; `error` set when it cannot be had.
  virtual ResolvedRipSource prepare_processed_rip_source(ProductQtRuntimeService& service,
                                                         const qtui::PreparationRow& row,
                                                         const RuntimeFilePreviewMeta& meta) = 0;
  // Queues and runs the RIP jobs of the linearization wizard's charts (and
  // sends them when asked); false with its texts.
  virtual bool run_linearization_wizard_print(ProductQtRuntimeService& service, const std::vector<std::string>& charts,
                                              const RipSettings& settings, const JobSettings& job_settings,
                                              const std::string& text,
                                              const std::function<void(const std::string&)>& log_line,
                                              std::vector<std::string>& output_paths, std::string& message,
                                              std::string& error) = 0;
};

// Until the RIP-jobs code lands: commands answer "product_gui_runtime.not_built",
// the restore leaves the members at their defaults, the send and the queue
// dispatch do nothing, removals and copies fail and say why, and no save path
// is proposed; each notes itself once per run.
class DefaultRipJobsSeam : public RipJobsSeam {
 public:
  void restore_rip_outputs_state(ProductQtRuntimeService& service) override;
  qtui::CommandResult start_rip_for_selection(ProductQtRuntimeService& service, std::vector<std::string> row_ids,
                                              const qtui::UiWindowContext& context) override;
  qtui::CommandResult cancel_active_rip(ProductQtRuntimeService& service) override;
  void enqueue_rip_output_for_print(ProductQtRuntimeService& service, const std::vector<std::string>& output_ids,
                                    std::uintptr_t native_window) override;
  qtui::CommandResult set_rip_output_selection(ProductQtRuntimeService& service,
                                               const std::vector<std::string>& output_ids) override;
  void dispatch_rip_queue(ProductQtRuntimeService& service) override;
  void collect_pre_rip_guard_completion(ProductQtRuntimeService& service) override;
  void apply_rip_completion(ProductQtRuntimeService& service) override;
  void apply_tcp_send_completion(ProductQtRuntimeService& service) override;
  // No change: there are no records to rebuild from.
  bool rebuild_rip_output_rows(ProductQtRuntimeService& service) override;
  void sort_rip_output_records(ProductQtRuntimeService& service) override;
  void save_rip_outputs_state(ProductQtRuntimeService& service) override;
  void refresh_ready_output_summary(ProductQtRuntimeService& service) override;
  qtui::CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService& service,
                                               const std::vector<std::string>& ids) override;
  bool remove_rip_outputs(ProductQtRuntimeService& service, const std::vector<std::string>& ids) override;
  std::string rip_output_save_path_for_record(ProductQtRuntimeService& service, const std::string& id) override;
  bool save_selected_rip_output_file(ProductQtRuntimeService& service, const std::string& id, const std::string& path,
                                     std::string* error) override;
  bool save_rip_outputs_to_folder(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                  const std::string& folder, std::string* error) override;
  // No source can be prepared: the not-built text as the error.
  ResolvedRipSource prepare_processed_rip_source(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                                                 const RuntimeFilePreviewMeta& meta) override;
  bool run_linearization_wizard_print(ProductQtRuntimeService& service, const std::vector<std::string>& charts,
                                      const RipSettings& settings, const JobSettings& job_settings,
                                      const std::string& text, const std::function<void(const std::string&)>& log_line,
                                      std::vector<std::string>& output_paths, std::string& message,
                                      std::string& error) override;
};

}  // namespace qor::gui::runtime
