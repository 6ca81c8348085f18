#pragma once

// Whether an imported file's copy count is read from its name, the marker
// words that announce the count and on which side of them the number stands.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "settings/filename_copies.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qor::qtui {

class FilenameCopiesQtDialog : public QDialog {
 public:
  FilenameCopiesQtDialog(const FilenameCopiesSettings& settings, UiLanguage language);
  ~FilenameCopiesQtDialog() override;

  // The section as the widgets show it, markers normalised.
  FilenameCopiesSettings settings() const;
  // Appends the new-marker field's text unless it is blank or already listed
  // (letter case of ASCII and Cyrillic ignored); clears the field when it held a marker.
  void add_marker();

 private:
  void remove_marker();
  void validate_and_accept();

  UiLanguage language_;
  FilenameCopiesSettings working_;
  QPointer<QCheckBox> enabled_;
  QPointer<QRadioButton> number_before_;
  QPointer<QRadioButton> number_after_;
  QPointer<QListWidget> markers_;
  QPointer<QLineEdit> new_marker_;
  QPointer<QPushButton> add_;
  QPointer<QPushButton> remove_;
  WidgetGroup dependents_;
};

// False without a QApplication or when cancelled; `out` is written only on OK.
bool run_filename_copies_dialog(const FilenameCopiesSettings& settings, UiLanguage language,
                                FilenameCopiesSettings& out);

}  // namespace qor::qtui
