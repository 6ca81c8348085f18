#pragma once

// The Update dialog: the state of the update check and the two actions. It
// owns no update logic: everything it shows and does goes through the
// callbacks the update client hands it, and it redraws from a fresh view
// model after every action.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/runtime/runtime_callbacks.h"

#include <QDialog>
#include <QPointer>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace qor::qtui {

using gui::runtime::UpdateDialogCallbacks;

// A new read-only line edit.
QLineEdit* make_read_only_line_edit(QWidget* parent);

class UpdateQtDialog : public QDialog {
 public:
  explicit UpdateQtDialog(const UpdateDialogCallbacks& callbacks);
  ~UpdateQtDialog() override;

  // The fields from a fresh view model; nothing without that callback.
  void refresh();
  // "Update now": accepted when the updater was launched, else the error
  // (when there is one) and a refresh.
  void update_now();

  bool update_started() const { return update_started_; }

 private:
  void check_now();
  void warn(const std::string& error);

  UpdateDialogCallbacks callbacks_;
  UiLanguage language_ = UiLanguage::english;
  bool update_started_ = false;
  // Server, current version and build, latest version and build, policy.
  std::array<QPointer<QLineEdit>, 6> fields_;
  QPointer<QLabel> details_;
  QPointer<QLabel> notes_caption_;
  QPointer<QTextEdit> notes_;
  QPointer<QPushButton> check_button_;
  QPointer<QPushButton> update_button_;
  QPointer<QPushButton> close_button_;
};

// True only when the dialog was accepted, which only a successful "Update
// now" does; false when closed otherwise or without a QApplication.
bool run_update_dialog(const UpdateDialogCallbacks& callbacks);

// The same over the native main window, which is out of use meanwhile.
bool run_update_dialog_for_window(NativeWindowHandle window, const UpdateDialogCallbacks& callbacks);

}  // namespace qor::qtui
