#pragma once

// Where finished RIP outputs go: files (beside the source or in a custom
// folder) or the printer controller over TCP, with the sending options.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/text/ui_text_id.h"

#include <QDialog>
#include <QPointer>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QSpinBox;

namespace qor::qtui {

// Lower-cased, exactly "tcp" gives "tcp"; anything else "file".
std::string canonical_output_target(const std::string& token);

class OutputQtDialog : public QDialog {
 public:
  OutputQtDialog(const OutputDialogValues& values, UiLanguage language);
  ~OutputQtDialog() override;

  OutputDialogValues apply() const;
  void sync_fields();
  void validate_and_accept();
  void browse_output_folder();
  void browse_printexp_folder();

 private:
  // A folder chooser starting at the edit's text; a choice replaces it.
  void browse_into(QLineEdit* edit, UiTextId caption);

  UiLanguage language_;
  OutputDialogValues initial_;
  QPointer<QComboBox> target_;
  QPointer<QWidget> tcp_panel_;
  QPointer<QLineEdit> host_;
  QPointer<QSpinBox> port_;
  QPointer<QCheckBox> auto_send_;
  QPointer<QCheckBox> delete_after_send_;
  QPointer<QCheckBox> safe_speed_;
  QPointer<QCheckBox> printexp_;
  QPointer<QLabel> printexp_label_;
  QPointer<QLineEdit> printexp_folder_;
  QPointer<QPushButton> printexp_browse_;
  QPointer<QWidget> custom_container_;
  QPointer<QCheckBox> custom_;
  QPointer<QLabel> folder_label_;
  QPointer<QLineEdit> folder_;
  QPointer<QPushButton> folder_browse_;
  QPointer<QLabel> status_;
  WidgetGroup custom_group_;
  WidgetGroup printexp_group_;
  QSpacerItem* page_spacer_ = nullptr;  // owned by the main layout
  int tcp_page_height_ = 0;
  int file_page_height_ = 0;
};

// False without a QApplication or when cancelled; `out` is written only on OK.
bool run_output_dialog(const OutputDialogValues& values, UiLanguage language, OutputDialogValues& out);
// `out` starts as a copy of `values`; then the parent protocol.
bool run_output_dialog_for_window(NativeWindowHandle window, const OutputDialogValues& values, UiLanguage language,
                                  OutputDialogValues& out);

}  // namespace qor::qtui
