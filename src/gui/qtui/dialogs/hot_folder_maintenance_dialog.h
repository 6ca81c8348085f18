#pragma once

// The maintenance view of the hot-folder service: the advanced scan limits
// (handed back on OK), the operator actions that act at once on the running
// service, the live status text refreshed every second, and copies and
// exports of the history and the operational snapshots, always redacted.

#include "hotfolder/hotfolder_dialog_diagnostics.h"
#include "hotfolder/hotfolder_dialog_ops.h"
#include "hotfolder/hotfolder_settings.h"

#include "gui/platform/file_chooser_seam.h"
#include "gui/qtui/dialogs/dialog_widgets.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
#include <QTimer>

namespace qor::qtui {

// "yyyy-MM-dd HH:mm:ss" in local time; "never" for 0, negative or invalid.
std::string format_last_scan_time(std::int64_t unix_seconds);
// The status lines, joined by line feeds, the last "History: persisted tail (cap 300 events)".
std::string format_hotfolder_service_status(const HotFolderDialogDiagnostics& diagnostics);
// A history worth copying: not empty and not the no-events text.
bool hotfolder_history_present(const std::string& events_text);
// Writes the bytes as given (no byte-order mark); false with
// "Cannot open export path: <path>" or "Cannot write export path: <path>".
bool write_export_file(const std::string& path, const std::string& bytes, std::string* error);

class HotFolderMaintenanceQtDialog : public QDialog {
 public:
  // `ops` may be null and any member empty; `opener` empty: the desktop's.
  HotFolderMaintenanceQtDialog(const HotFolderSettings& settings, UiLanguage language, const HotFolderDialogOps* ops,
                               FolderOpener opener = {});
  ~HotFolderMaintenanceQtDialog() override;

  // The settings copy with the five advanced values from the widgets.
  HotFolderSettings read_advanced_settings() const;
  void refresh();
  void update_action_states();
  bool run_operation(const HotFolderOperatorHandler& member, const QString& unavailable, const QString& failure,
                     const QString& success);
  void report_failure(const QString& text);
  void set_status_text(const QString& text);
  void copy_text_to_clipboard(const std::string& text, const QString& copied, const QString& empty);
  void export_text(const std::string& text, const char16_t* default_name, gui::FileFilterKind kind,
                   const QString& prefix, const QString& empty);

  QLabel* status_label() const { return status_label_; }
  QTimer* refresh_timer() const { return timer_; }

 private:
  QString tr2(const char* en, const char* ru) const;
  QPushButton* add_operation_button(QGridLayout* grid, int row, int column, const char* en, const char* ru);
  // Runs a member after an optional Yes/No question (No: nothing happens).
  void confirm_and_run(const char* confirm_en, const char* confirm_ru, HotFolderOperatorHandler HotFolderDialogOps::*member,
                       const QString& unavailable, const QString& failure, const QString& success);
  void open_folder(const std::string& folder, const QString& failure);
  std::string text_snapshot() const;
  std::string json_snapshot() const;

  UiLanguage language_;
  const HotFolderDialogOps* ops_;
  FolderOpener opener_;
  HotFolderSettings settings_;
  HotFolderDialogDiagnostics diagnostics_;
  QPointer<QTimer> timer_;
  QPointer<QCheckBox> ready_checks_;
  QPointer<QSpinBox> max_files_;
  QPointer<QSpinBox> max_ready_;
  QPointer<QSpinBox> max_pending_;
  QPointer<QSpinBox> stale_ttl_;
  QPointer<QPlainTextEdit> status_text_;
  QPointer<QPlainTextEdit> history_text_;
  QPointer<QLabel> status_label_;
  QPointer<QPushButton> scan_now_, open_watched_, open_managed_, clear_processed_, prune_cache_;
  QPointer<QPushButton> pause_, resume_, flush_deferred_, drop_stale_, reset_counters_;
  QPointer<QPushButton> reset_perf_, reset_runtime_, release_held_;
  QPointer<QPushButton> copy_snapshot_, export_snapshot_, export_json_, clear_history_, copy_history_,
      export_history_;
};

}  // namespace qor::qtui
