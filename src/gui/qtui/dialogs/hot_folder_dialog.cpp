/*
 * Edits the settings of the watched folder: whether it is on, its path, what happens to incoming
 * files and archives, and the scan limits. Values go from the settings into the widgets through
 * apply_settings_to_fields() and come back through apply(), which lays them over settings_. The
 * maintenance dialog starts from apply() and, when accepted, replaces settings_ and refills the
 * widgets, so unsaved edits travel through it. The caller's settings are written only after OK.
 * enable_list_ collects the widgets that follow the main checkbox and is filled while the form is
 * being built.
 */
#include "gui/qtui/dialogs/hot_folder_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/hot_folder_maintenance_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace qor::qtui {
namespace {

// The combo items carry plain ints as data, so the enum settings are compared and selected through
// this conversion.
template <typename Enum>
int as_int(Enum value) {
  return static_cast<int>(value);
}

// The widgets are held in guarded pointers that turn null once a widget is destroyed; the fallback
// then stands in for its value.
bool checked_or(const QCheckBox* box, bool fallback) { return box != nullptr ? box->isChecked() : fallback; }
int value_or(const QSpinBox* spin, int fallback) { return spin != nullptr ? spin->value() : fallback; }

}  // namespace

// The dialog keeps `ops` as a plain pointer and does not own it, so the caller must keep it alive
// for as long as the dialog is. A null `ops` is allowed and hides the maintenance button.
HotFolderQtDialog::HotFolderQtDialog(const HotFolderSettings& settings, UiLanguage language,
                                     const HotFolderDialogOps* ops, FolderOpener opener)
    : language_(language), ops_(ops), opener_(std::move(opener)), settings_(settings) {
  const auto tr = [this](const char* en, const char* ru) { return ui_text_bilingual(language_, en, ru); };
  prepare_dialog_window(this);
  setWindowTitle(tr("Hot Folder Settings", "Настройки Hot Folder"));
  setModal(true);
  setMinimumWidth(760);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(18, 16, 18, 16);
  top->setSpacing(12);

  enabled_ = new QCheckBox(tr("Enable Hot Folder", "Включить Hot Folder"), this);
  enabled_->setChecked(settings.enabled);
  top->addWidget(enabled_);

  auto* import_group = new QGroupBox(tr("Import", "Импорт"), this);
  auto* form = new QFormLayout(import_group);
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(10);
  // The labels are made by hand, not by the form layout, because they are needed again for
  // enable_list_, where they grey out along with their fields.
  const auto form_label = [&](const char* en, const char* ru) { return new QLabel(tr(en, ru), import_group); };

  auto* folder_label = form_label("Folder:", "Папка:");
  auto* folder_row = new QHBoxLayout();
  folder_ = new QLineEdit(to_qstring(settings.folder_path), import_group);
  browse_ = new QPushButton(ui_text_qstring(UiTextId::OutputBrowseButton, language_), import_group);
  folder_row->addWidget(folder_, 1);
  folder_row->addWidget(browse_, 0);
  form->addRow(folder_label, folder_row);

  auto* incoming_label = form_label("Incoming files:", "Входящие файлы:");
  incoming_ = add_combo("Add to RIP list", "Добавлять в список RIP", "Add and auto RIP", "Добавлять и риповать");
  form->addRow(incoming_label, incoming_);
  auto* archives_label = form_label("Archives:", "Архивы:");
  archives_ = add_combo("Import extracted files to RIP list", "Импортировать файлы в список",
                        "Import extracted files as new nest", "Импортировать архив как нест");
  form->addRow(archives_label, archives_);
  // Folders moved into the hot folder are left alone, so there is no choice
  // of what they become; the stored mode passes through unchanged.
  pdf_auto_nest_ = new QCheckBox(tr("Auto-nest pages of multi-page PDFs", "Авто-нест страниц многостраничных PDF"),
                                 import_group);
  form->addRow(QString(), pdf_auto_nest_);
  archive_auto_rip_ = new QCheckBox(tr("Auto RIP imported nests", "Auto RIP для импортированного неста"), import_group);
  form->addRow(QString(), archive_auto_rip_);
  auto* success_label = form_label("After success:", "После успеха:");
  success_ = add_combo("Delete source file", "Удалять исходный файл", "Keep and mark processed", "Оставить и пометить");
  form->addRow(success_label, success_);
  top->addWidget(import_group);

  auto* timing_group = new QGroupBox(tr("Timing and Limits", "Интервалы и лимиты"), this);
  auto* grid = new QGridLayout(timing_group);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(10);
  // This assignment replaces the whole list, so it must come before the calls to
  // add_labelled_grid_row(), which append to it. Placed after them it would drop the timing rows.
  enable_list_ = {folder_.data(),   browse_.data(),           folder_label,    incoming_.data(), incoming_label,
                  archives_.data(), archives_label,           archive_auto_rip_.data(), success_.data(),
                  success_label};
  scan_interval_ = add_labelled_grid_row(grid, 0, tr("Scan interval (sec):", "Интервал сканирования (сек):"), 1, 3600,
                                         settings.scan_interval_seconds);
  // Zero is a valid value here, unlike in the other rows, whose ranges start at 1 or higher.
  settle_ = add_labelled_grid_row(grid, 1, tr("Stabilization time (sec):", "Время стабилизации (сек):"), 0, 3600,
                                  settings.settle_seconds);
  max_files_ = add_labelled_grid_row(grid, 2, tr("Max files per scan:", "Макс. файлов за проход:"), 1, 100000,
                                     settings.max_files_per_scan);
  max_ready_ = add_labelled_grid_row(grid, 3, tr("Max ready per scan:", "Макс. готовых за проход:"), 1, 100000,
                                     settings.max_ready_per_scan);
  max_pending_ = add_labelled_grid_row(grid, 4, tr("Max pending auto-RIP:", "Макс. очередь auto-RIP:"), 1, 100000,
                                       settings.max_pending_auto_rip_intents);
  // From one minute to 30 days: 2592000 / 86400 = 30.
  stale_ttl_ = add_labelled_grid_row(grid, 5, tr("Stale intent TTL (sec):", "TTL устаревших задач (сек):"), 60, 2592000,
                                     settings.stale_intent_ttl_seconds);
  ready_checks_ = new QCheckBox(tr("Check that files are ready before import", "Проверять готовность файлов"),
                                timing_group);
  ready_checks_->setChecked(settings.ready_checks_enabled);
  grid->addWidget(ready_checks_, 6, 0, 1, 2);
  enable_list_.push_back(ready_checks_.data());
  // The group is hidden, yet its boxes still carry these values from the settings to apply().
  // Their ranges apply as well, so a stored scan interval of 0 becomes 1 on OK although the
  // operator has not seen the box.
  timing_group->setVisible(false);
  top->addWidget(timing_group);

  hint_ = new QLabel(ui_text_qstring(UiTextId::HotFolderStatusDefault, language_), this);
  hint_->setWordWrap(true);
  hint_->setFrameShape(QFrame::StyledPanel);
  hint_->setContentsMargins(10, 8, 10, 8);
  top->addWidget(hint_);

  auto* buttons = make_ok_cancel_box(this, language_);
  maintenance_ = new QPushButton(tr("Maintenance / Diagnostics...", "Обслуживание / Диагностика..."), buttons);
  // The action role closes nothing: a click opens the maintenance view and this dialog stays open
  // behind it.
  buttons->addButton(maintenance_, QDialogButtonBox::ActionRole);
  // The maintenance view is where held files are released, so it can always
  // be reached; without the runtime's operations it has nothing to act on.
  maintenance_->setEnabled(ops_ != nullptr);
  maintenance_->setVisible(ops_ != nullptr);
  top->addWidget(buttons);

  // The combos and the two automatic-nest checkboxes get their first values here; they were
  // created without any.
  apply_settings_to_fields(settings);
  connect(enabled_, &QCheckBox::toggled, this, [this] { update_enabled_state(); });
  connect(maintenance_, &QPushButton::clicked, this, [this] { open_maintenance(); });
  connect(browse_, &QPushButton::clicked, this, [this] { browse_folder(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { on_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  update_enabled_state();
}

HotFolderQtDialog::~HotFolderQtDialog() = default;

// The item data 0 and 1 are the numeric values of the matching enum settings: selection looks them
// up and apply() casts them back. A stored value with no item, such as 2, selects item 0 and is
// saved as 0 on OK.
QComboBox* HotFolderQtDialog::add_combo(const char* en0, const char* ru0, const char* en1, const char* ru1) {
  auto* combo = new QComboBox(this);
  combo->addItem(ui_text_bilingual(language_, en0, ru0), 0);
  combo->addItem(ui_text_bilingual(language_, en1, ru1), 1);
  return combo;
}

QSpinBox* HotFolderQtDialog::add_labelled_grid_row(QGridLayout* grid, int row, const QString& label, int min, int max,
                                                   int value) {
  // The grid must already be installed on a widget, because the label and the box take that widget
  // as their parent.
  QWidget* group = grid->parentWidget();
  auto* text = new QLabel(label, group);
  QSpinBox* spin = make_clamped_spin_box(min, max, value, group);
  grid->addWidget(text, row, 0);
  grid->addWidget(spin, row, 1);
  // Label and box are both listed, so the whole row is enabled and disabled together.
  enable_list_.push_back(text);
  enable_list_.push_back(spin);
  return spin;
}

// Serves the constructor and the return from the maintenance dialog, so it has to set each field
// again, including those that already hold a value.
void HotFolderQtDialog::apply_settings_to_fields(const HotFolderSettings& s) {
  if (enabled_) enabled_->setChecked(s.enabled);
  if (folder_) folder_->setText(to_qstring(s.folder_path));
  select_combo_item_by_data(incoming_, as_int(s.incoming_file_mode));
  select_combo_item_by_data(archives_, as_int(s.archive_import_mode));
  select_combo_item_by_data(success_, as_int(s.success_source_handling));
  if (pdf_auto_nest_) pdf_auto_nest_->setChecked(s.pdf_auto_nest_pages);
  if (archive_auto_rip_) archive_auto_rip_->setChecked(s.archive_auto_rip);
  if (ready_checks_) ready_checks_->setChecked(s.ready_checks_enabled);
  // The boxes clamp into their own ranges.
  const std::pair<QSpinBox*, int> spins[] = {{scan_interval_, s.scan_interval_seconds},
                                             {settle_, s.settle_seconds},
                                             {max_files_, s.max_files_per_scan},
                                             {max_ready_, s.max_ready_per_scan},
                                             {max_pending_, s.max_pending_auto_rip_intents},
                                             {stale_ttl_, s.stale_intent_ttl_seconds}};
  for (const auto& [spin, value] : spins) {
    if (spin != nullptr) spin->setValue(value);
  }
  // Called directly because the checkbox emits toggled only when its state changes, and during
  // construction it is not connected yet.
  update_enabled_state();
}

HotFolderSettings HotFolderQtDialog::apply() const {
  // Starting from settings_ keeps fields without a widget here, such as the mode for moved
  // folders, at their stored or maintenance values.
  HotFolderSettings s = settings_;
  s.enabled = checked_or(enabled_, false);
  // Surrounding blanks are removed, so a path of spaces alone becomes empty and on_accept() can
  // detect it.
  s.folder_path = folder_ ? trimmed_copy(folder_->text()) : std::string();
  s.incoming_file_mode = static_cast<HotFolderIncomingFileMode>(combo_data_or(incoming_, 0));
  s.archive_import_mode = static_cast<HotFolderImportMode>(combo_data_or(archives_, 1));
  s.pdf_auto_nest_pages = checked_or(pdf_auto_nest_, true);
  s.archive_auto_rip = checked_or(archive_auto_rip_, false);
  s.success_source_handling = static_cast<HotFolderSuccessSourceHandling>(combo_data_or(success_, 1));
  // The numbers in these calls apply only if a box no longer exists; 86400 seconds is one day.
  // Otherwise the box's value is taken, already within its range.
  s.scan_interval_seconds = value_or(scan_interval_, 2);
  s.settle_seconds = value_or(settle_, 3);
  s.ready_checks_enabled = checked_or(ready_checks_, false);
  s.max_files_per_scan = value_or(max_files_, 256);
  s.max_ready_per_scan = value_or(max_ready_, 64);
  s.max_pending_auto_rip_intents = value_or(max_pending_, 1024);
  s.stale_intent_ttl_seconds = value_or(stale_ttl_, 86400);
  return s;
}

// Disabling leaves the contents in place: apply() still reads the path and limits, so switching
// the feature off does not lose them.
void HotFolderQtDialog::update_enabled_state() { set_group_enabled(enable_list_, enabled_ && enabled_->isChecked()); }

void HotFolderQtDialog::browse_folder() {
  if (!folder_) return;
  // Kept in a local variable because utf16_of() returns a pointer into this string, which has to
  // live until the chooser returns.
  const QString caption = ui_text_bilingual(language_, "Select Hot Folder", "Выберите Hot Folder");
  std::string chosen;
  if (!choose_folder(native_handle_of(this), utf16_of(caption), folder_->text().toStdString(), chosen)) return;
  // Tested again because the field may have been destroyed while the chooser was open. A chooser
  // that returns false has already left the path as it was.
  if (folder_) folder_->setText(to_qstring(chosen));
}

void HotFolderQtDialog::on_accept() {
  const HotFolderSettings s = apply();
  // The path is required only while the feature is on, so a disabled hot folder can be saved
  // without one.
  if (s.enabled && trimmed_copy(s.folder_path).empty()) {
    show_message(this, windowTitle(),
                 ui_text_bilingual(language_, "Select a Hot Folder path first.", "Сначала выберите папку Hot Folder."),
                 kMessageWarning);
    return;
  }
  accept();
}

void HotFolderQtDialog::open_maintenance() {
  // Gets apply() and not settings_, so edits made here but not yet confirmed are carried over. If
  // it is not accepted, settings_ and the fields stay as they were.
  HotFolderMaintenanceQtDialog maintenance(apply(), language_, ops_, opener_);
  // Its size hint as far as the screen goes, never below its minimum width.
  if (exec_fixed_size_dialog(maintenance) != QDialog::Accepted) return;
  // settings_ is replaced along with the fields, because apply() uses it as its base; refilling
  // the widgets alone would lose changes to settings that have no widget here. Cancelling this
  // dialog later still discards everything, since `out` has not been written.
  settings_ = maintenance.read_advanced_settings();
  apply_settings_to_fields(settings_);
}

bool run_hot_folder_dialog(const HotFolderSettings& settings, HotFolderSettings& out, UiLanguage language,
                           const HotFolderDialogOps* ops) {
  if (qt_application() == nullptr) return false;
  HotFolderQtDialog dialog(settings, language, ops);
  // Returns before `out` is touched, so after a cancel the caller keeps its previous settings, as
  // it does without an application.
  if (!exec_fixed_dialog(dialog)) return false;
  out = dialog.apply();
  return true;
}

}  // namespace qor::qtui
