/*
 * Shows a modal form with one combo box for the interface language and one for the display units.
 * The constructor fills and preselects both lists, each row carrying its enum value as int item
 * data, and the two chosen_ getters turn the current row's data back into a language or a units
 * token. run_language_dialog keeps the dialog on its stack, runs it, and reads the getters after
 * acceptance while the combos still exist.
 */
#include "gui/qtui/dialogs/language_dialog.h"

#include "core/display_units.h"
#include "gui/common/application_style.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qor::qtui {

LanguageQtDialog::LanguageQtDialog(UiLanguage stored, const std::string& stored_units, UiLanguage text_language)
    : text_language_(text_language) {
  prepare_dialog_window(this);
  setWindowTitle(ui_text_qstring(UiTextId::LanguageDialogCaption, text_language_));
  setModal(true);
  setMinimumWidth(460);
  for (UiLanguage language : ui_language_list()) languages_.push_back(static_cast<int>(language));
  // The stored value goes through the same sanitizing as the result of chosen_language, so a
  // number outside the known languages is replaced before the combo is searched for it.
  const int preselected = static_cast<int>(sanitize_ui_language(static_cast<int>(stored)));

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(14);
  auto* form = new QFormLayout();
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(10);
  main->addLayout(form);

  const QString language_label = ui_text_qstring(UiTextId::LanguageDialogLabel, text_language_);
  language_ = new QComboBox(this);
  language_->setObjectName("languageCombo");
  language_->setAccessibleName(language_label);
  // Each language bears its own name, so an operator who cannot read the
  // current one still finds theirs; "System default" is a word of the dialog.
  for (int value : languages_) {
    const auto language = static_cast<UiLanguage>(value);
    const UiLanguage named_in = language == UiLanguage::system ? text_language_ : language;
    language_->addItem(to_qstring(ui_language_display_name(language, named_in)), value);
  }
  select_combo_item_by_data(language_, preselected);
  form->addRow(language_label, language_);

  const QString units_label = ui_text_qstring(UiTextId::LanguageDialogUnitsLabel, text_language_);
  units_ = new QComboBox(this);
  units_->setObjectName("displayUnitsCombo");
  units_->setAccessibleName(units_label);
  // Selection and reading both go by item data, not by row, so these rows may be reordered without
  // changing what is stored.
  add_display_units_item(UiTextId::UnitsInches, DisplayUnits::inches);
  add_display_units_item(UiTextId::UnitsMillimeters, DisplayUnits::millimeters);
  add_display_units_item(UiTextId::UnitsCentimeters, DisplayUnits::centimeters);
  add_display_units_item(UiTextId::UnitsMeters, DisplayUnits::meters);
  // The stored units are a text token while the rows carry enum numbers, so the token is parsed
  // before the lookup.
  select_combo_item_by_data(units_, static_cast<int>(parse_display_units(stored_units)));
  form->addRow(units_label, units_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setText(ui_text_qstring(UiTextId::CommonOk, text_language_));
  ok->setAccessibleName(ok->text());
  ok->setObjectName("languageDialogOkButton");
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setText(ui_text_qstring(UiTextId::CommonCancel, text_language_));
  cancel->setAccessibleName(cancel->text());
  cancel->setObjectName("languageDialogCancelButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main->addWidget(buttons);
}

LanguageQtDialog::~LanguageQtDialog() = default;

// Needs units_ to be assigned already; called earlier, it adds nothing and gives no sign of it.
void LanguageQtDialog::add_display_units_item(UiTextId text, DisplayUnits units) {
  if (units_) units_->addItem(ui_text_qstring(text, text_language_), static_cast<int>(units));
}

UiLanguage LanguageQtDialog::chosen_language() const {
  return sanitize_ui_language(combo_data_or(language_, static_cast<int>(UiLanguage::english)));
}

std::string LanguageQtDialog::chosen_units() const {
  const int value = combo_data_or(units_, static_cast<int>(DisplayUnits::inches));
  // Accepts 0 up to the number of meters. A new unit numbered above meters would come back as
  // inches until this upper bound is moved.
  const bool known = value >= 0 && value <= static_cast<int>(DisplayUnits::meters);
  return display_units_name(known ? static_cast<DisplayUnits>(value) : DisplayUnits::inches);
}

bool run_language_dialog(UiLanguage stored, const std::string& stored_units, UiLanguage text_language,
                         UiLanguage& chosen_language, std::string& chosen_units) {
  // Qt cannot construct a widget without an application object, so this test has to precede the
  // dialog.
  if (qt_application() == nullptr) return false;
  LanguageQtDialog dialog(stored, stored_units, text_language);
  if (!exec_fixed_dialog(dialog)) return false;
  chosen_language = dialog.chosen_language();
  chosen_units = dialog.chosen_units();
  return true;
}

}  // namespace qor::qtui
