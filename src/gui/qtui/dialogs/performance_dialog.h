#pragma once

// The RIP's thread settings: Auto (the measured safe defaults) or Manual
// overrides of the concurrent jobs and the parallel switches and thread
// counts (0 meaning Auto), and the autotune that measures them. An autotune
// runs the benchmark once per candidate on a thread of its own; its status,
// log lines and result come back as queued calls to the UI thread, checked
// against the run's generation. Its recommendation reaches "settings.json"
// only through OK.

#include "gui/qtui/dialogs/autotune_runner.h"
#include "settings/job_settings.h"
#include "settings/rip_performance_settings.h"

#include "gui/qtui/dialogs/dialog_frame.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace qor::qtui {

// Set by the dialog, read by the runner's cancel hook; either may let go first.
using AutotuneCancelToken = std::shared_ptr<std::atomic<bool>>;

// The dialog as the run's thread may reach it: cleared under the mutex when
// the dialog goes, so a post never races its destruction.
struct AutotuneDialogLink;

class PerformanceQtDialog : public QDialog {
 public:
  // An empty runner is run_rip_performance_autotune.
  PerformanceQtDialog(const PerformanceSettingsDialogRequest& request, AutotuneRunner runner = {});
  ~PerformanceQtDialog() override;

  RipPerformanceSettings read_settings_from_fields() const;
  void refresh_fields();
  void update_manual_overrides_enabled();
  void update_custom_folder_enabled();
  void browse_benchmark_folder();
  QString autotune_summary_text() const;

  void run_autotune();
  void set_autotune_status(const QString& text, bool is_error);
  void set_autotune_running(bool running);
  void apply_autotune_result(std::uint64_t generation, const RipPerformanceAutotuneResult& result);
  // Ends the dialog at once when no autotune runs; otherwise cancels the run
  // and ends it when the run has come back.
  void reject() override;

  bool autotune_running() const { return running_; }
  std::uint64_t autotune_generation() const { return generation_; }

  // The buttons the UI responsiveness self-test samples and clicks; null once gone.
  QPushButton* run_button_for_probe() const;
  QPushButton* ok_button_for_probe() const;
  QPushButton* cancel_button_for_probe() const;

 private:
  QString tr2(const char* en, const char* ru) const;
  QSpinBox* make_bounded_spin_box(int min, int max, std::uint32_t value);

  UiLanguage language_;
  JobSettings job_settings_;
  RipPerformanceSettings settings_;
  AutotuneRunner runner_;
  std::shared_ptr<AutotuneDialogLink> link_;
  QPointer<QComboBox> mode_;
  QPointer<QGroupBox> manual_group_;
  QPointer<QSpinBox> jobs_;
  QPointer<QComboBox> sheets_;
  QPointer<QComboBox> channels_;
  QPointer<QComboBox> rows_;
  QPointer<QSpinBox> sheet_threads_;
  QPointer<QSpinBox> channel_threads_;
  QPointer<QSpinBox> row_threads_;
  QPointer<QComboBox> workload_;
  QPointer<QComboBox> preset_;
  QPointer<QSpinBox> copies_;
  QPointer<QLabel> folder_label_;
  QPointer<QLineEdit> folder_;
  QPointer<QPushButton> browse_;
  QPointer<QPushButton> run_button_;
  QPointer<QLabel> status_;
  QPointer<QPlainTextEdit> log_;
  QPointer<QPushButton> ok_;
  QPointer<QPushButton> cancel_;
  bool running_ = false;
  std::uint64_t generation_ = 0;
  AutotuneCancelToken cancel_token_;
  bool close_after_run_ = false;
};

// False without a QApplication or when cancelled; `out` is written only on OK.
// An empty runner is run_rip_performance_autotune.
bool run_rip_performance_dialog(const PerformanceSettingsDialogRequest& request, RipPerformanceSettings& out,
                                AutotuneRunner runner = {});

}  // namespace qor::qtui
