#pragma once

// The watched hot folder: on or off, the folder, what arriving files and
// archives become and what happens to a source after its RIP. Folders moved
// into the hot folder are never taken, so their mode is not offered and
// passes through unchanged. The scan timing and limits ride along in a group
// that is built but never shown, so they pass through clamped into their
// ranges. The maintenance view (where held files are released) opens from a
// button shown whenever the dialog has the runtime's operations.

#include "hotfolder/hotfolder_dialog_ops.h"
#include "hotfolder/hotfolder_settings.h"

#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/qtui/dialogs/dialog_widgets.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qor::qtui {

class HotFolderQtDialog : public QDialog {
 public:
  // `ops` may be null; it is handed on to the maintenance view, as is the
  // opener (empty: the desktop's).
  HotFolderQtDialog(const HotFolderSettings& settings, UiLanguage language, const HotFolderDialogOps* ops,
                    FolderOpener opener = {});
  ~HotFolderQtDialog() override;

  // The controls read over the stored settings copy.
  HotFolderSettings apply() const;
  void apply_settings_to_fields(const HotFolderSettings& settings);
  void update_enabled_state();
  void browse_folder();
  void on_accept();
  void open_maintenance();

  const WidgetGroup& enable_list() const { return enable_list_; }

 private:
  QSpinBox* add_labelled_grid_row(QGridLayout* grid, int row, const QString& label, int min, int max, int value);
  QComboBox* add_combo(const char* en0, const char* ru0, const char* en1, const char* ru1);

  UiLanguage language_;
  const HotFolderDialogOps* ops_;
  FolderOpener opener_;
  HotFolderSettings settings_;
  QPointer<QCheckBox> enabled_;
  QPointer<QLineEdit> folder_;
  QPointer<QPushButton> browse_;
  QPointer<QComboBox> incoming_;
  QPointer<QComboBox> archives_;
  QPointer<QCheckBox> pdf_auto_nest_;
  QPointer<QCheckBox> archive_auto_rip_;
  QPointer<QComboBox> success_;
  QPointer<QSpinBox> scan_interval_;
  QPointer<QSpinBox> settle_;
  QPointer<QCheckBox> ready_checks_;
  QPointer<QSpinBox> max_files_;
  QPointer<QSpinBox> max_ready_;
  QPointer<QSpinBox> max_pending_;
  QPointer<QSpinBox> stale_ttl_;
  QPointer<QPushButton> maintenance_;
  QPointer<QLabel> hint_;
  WidgetGroup enable_list_;
};

// False without a QApplication or when cancelled; `out` is written only on OK
// (it may be `settings` itself).
bool run_hot_folder_dialog(const HotFolderSettings& settings, HotFolderSettings& out, UiLanguage language,
                           const HotFolderDialogOps* ops);

}  // namespace qor::qtui
