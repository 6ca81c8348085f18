/*
 * Lets the operator choose the mode for new nests and how archives, folders and multi-page PDFs
 * are imported. The constructor fills the widgets from the values passed in and keeps a copy of
 * them; apply lays the widget states over that copy, so fields without a widget survive.
 * run_nesting_settings_dialog ties the two together and hands the mode and the hot-folder settings
 * back separately after OK.
 */
#include "settings/rip_settings_file.h"

#include "gui/qtui/dialogs/nesting_settings_dialog.h"

#include "gui/common/application_style.h"
#include "gui/qtui/dialogs/dialog_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace qor::qtui {

// The numbers 0 and 1 are cast straight to HotFolderImportMode in apply, so they have to stay
// equal to that enum's values. The archive and folder combos both use these rows.
void add_import_target_items(QComboBox* combo, UiLanguage language) {
  if (combo == nullptr) return;
  combo->addItem(ui_text_bilingual(language, "Import files to list", "Импорт файлов в список"), 0);
  combo->addItem(ui_text_bilingual(language, "Import to new nest", "Импорт в новый нест"), 1);
}

// The hot-folder part is copied a second time into hot_folder_, which both preselects the import
// widgets and serves as the base that apply edits.
NestingSettingsQtDialog::NestingSettingsQtDialog(const NestingDialogValues& values)
    : values_(values), hot_folder_(values.hot_folder) {
  const UiLanguage language = values.language;
  // Hides QObject::tr inside this constructor, so these texts follow the language passed in and
  // not an installed Qt translator.
  const auto tr = [language](const char* en, const char* ru) { return ui_text_bilingual(language, en, ru); };
  prepare_dialog_window(this);
  setWindowTitle(tr("Nesting Settings", "Настройки нестинга"));
  setModal(true);
  setMinimumWidth(520);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);

  auto* mode_group = new QGroupBox(tr("Default Mode", "Режим по умолчанию"), this);
  auto* mode_form = new QFormLayout(mode_group);
  mode_ = new QComboBox(mode_group);
  // The item data is the mode token that apply returns, so it stays the same whichever language
  // the labels are in.
  mode_->addItem(tr("Box", "Бокс"), QStringLiteral("box"));
  mode_->addItem(tr("Vector", "Вектор"), QStringLiteral("vector"));
  mode_->addItem(tr("Group nest", "Групповой нест"), QStringLiteral("vector_grouped"));
  // The stored mode is brought to its canonical token before the search. A token that matches no
  // row gives -1, and the first row, Box, is selected.
  const int current = mode_->findData(QString::fromStdString(canonical_nest_mode(values.default_nesting_mode)));
  mode_->setCurrentIndex(current >= 0 ? current : 0);
  mode_form->addRow(tr("New nests:", "Новые несты:"), mode_);
  main->addWidget(mode_group);

  auto* import_group = new QGroupBox(tr("Import Targets", "Цели импорта"), this);
  auto* import_form = new QFormLayout(import_group);
  import_form->setHorizontalSpacing(16);
  import_form->setVerticalSpacing(10);
  archives_ = new QComboBox(import_group);
  add_import_target_items(archives_, language);
  select_combo_item_by_data(archives_, static_cast<int>(hot_folder_.archive_import_mode));
  import_form->addRow(tr("Archives:", "Архивы:"), archives_);
  folders_ = new QComboBox(import_group);
  add_import_target_items(folders_, language);
  select_combo_item_by_data(folders_, static_cast<int>(hot_folder_.folder_import_mode));
  import_form->addRow(tr("Folders:", "Папки:"), folders_);
  pdf_auto_nest_ = new QCheckBox(tr("Auto-nest pages of multi-page PDFs", "Авто-нест страниц многостраничных PDF"),
                                 import_group);
  pdf_auto_nest_->setChecked(hot_folder_.pdf_auto_nest_pages);
  // The empty label puts the check box in the field column, in line with the combos above.
  import_form->addRow(QString(), pdf_auto_nest_);
  archive_auto_rip_ =
      new QCheckBox(tr("Auto RIP imported archive nests", "Auto RIP для нестов из архивов"), import_group);
  archive_auto_rip_->setChecked(hot_folder_.archive_auto_rip);
  import_form->addRow(QString(), archive_auto_rip_);
  main->addWidget(import_group);

  auto* note = new QLabel(
      tr("These options control what happens when files, folders, archives, and PDFs are imported. The current nest "
         "can still be switched between Box, Vector, and Group nest from its card.",
         "Эти опции управляют импортом файлов, папок, архивов и PDF. Текущий нест можно переключить между Box, Vector "
         "и групповым нестом на его карточке."),
      this);
  note->setWordWrap(true);
  QPalette palette = note->palette();
  // Setting the colour for all colour groups keeps the note the same shade when the window is
  // inactive or disabled.
  palette.setColor(QPalette::All, QPalette::WindowText, QColor(155, 166, 180));
  note->setPalette(palette);
  main->addWidget(note);

  auto* buttons = make_ok_cancel_box(this, language);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main->addWidget(buttons);
}

NestingSettingsQtDialog::~NestingSettingsQtDialog() = default;

// Can be called again without side effects, as it edits a copy and leaves the members alone. If
// their widget is gone, the mode and the two import targets fall back to the opening values, while
// the check boxes fall back to fixed ones: true for PDF pages, false for Auto RIP.
NestingDialogValues NestingSettingsQtDialog::apply() const {
  NestingDialogValues out = values_;
  out.default_nesting_mode =
      mode_ ? mode_->currentData().toString().toStdString() : canonical_nest_mode(values_.default_nesting_mode);
  out.hot_folder = hot_folder_;
  // The opening value is the fallback, so a missing combo leaves the import mode as it was.
  out.hot_folder.archive_import_mode = static_cast<HotFolderImportMode>(
      combo_data_or(archives_, static_cast<int>(hot_folder_.archive_import_mode)));
  out.hot_folder.folder_import_mode =
      static_cast<HotFolderImportMode>(combo_data_or(folders_, static_cast<int>(hot_folder_.folder_import_mode)));
  out.hot_folder.pdf_auto_nest_pages = pdf_auto_nest_ ? pdf_auto_nest_->isChecked() : true;
  out.hot_folder.archive_auto_rip = archive_auto_rip_ ? archive_auto_rip_->isChecked() : false;
  return out;
}

bool run_nesting_settings_dialog(const NestingDialogValues& values, std::string& mode, HotFolderSettings& hot_folder) {
  if (qt_application() == nullptr) return false;
  NestingSettingsQtDialog dialog(values);
  if (!exec_fixed_dialog(dialog)) return false;
  // One call supplies both outputs, so the mode and the hot-folder settings come from the same
  // reading of the widgets.
  const NestingDialogValues out = dialog.apply();
  mode = out.default_nesting_mode;
  hot_folder = out.hot_folder;
  return true;
}

}  // namespace qor::qtui
