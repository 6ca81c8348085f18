#pragma once

// The UI language and the display units: two combo boxes over the stored
// choices, written back by the launcher only after OK.

#include "gui/qtui/dialogs/dialog_frame.h"

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

class QComboBox;

namespace qor::qtui {

class LanguageQtDialog : public QDialog {
 public:
  // `text_language` is the language of the dialog's own texts (never system).
  LanguageQtDialog(UiLanguage stored, const std::string& stored_units, UiLanguage text_language);
  ~LanguageQtDialog() override;

  // The current choices; a combo that is gone reads as English / inches.
  UiLanguage chosen_language() const;
  std::string chosen_units() const;

 private:
  void add_display_units_item(UiTextId text, DisplayUnits units);

  UiLanguage text_language_;
  std::vector<int> languages_;
  QPointer<QComboBox> language_;
  QPointer<QComboBox> units_;
};

// False without a QApplication or when not accepted; the two outputs are
// written only on OK, the units as their canonical token.
bool run_language_dialog(UiLanguage stored, const std::string& stored_units, UiLanguage text_language,
                         UiLanguage& chosen_language, std::string& chosen_units);

}  // namespace qor::qtui
