/*
 * Edits how a copy count is recognised in file names: on or off, the side the number stands on,
 * and the list of marker words. The constructor fills the widgets from the given settings, and
 * from then on the widgets hold the current state. settings() reads them back and serves the
 * duplicate test in add_marker(), the check on OK and the final answer alike. Markers pass through
 * normalize_copies_markers() on the way in and on the way out, so the list shown and the list
 * saved follow the same rules. The widgets in dependents_ are switched together by the checkbox.
 */
#include "gui/qtui/dialogs/filename_copies_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace qor::qtui {
namespace {

// A framed, wrapping text block, used for the examples and the hint; the margins keep the text off
// the frame.
QLabel* make_panel_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFrameShape(QFrame::StyledPanel);
  label->setContentsMargins(10, 8, 10, 8);
  return label;
}

}  // namespace

// `working_` keeps a full copy of the incoming settings as the base for settings(), so a field
// without a widget here would come back unchanged.
FilenameCopiesQtDialog::FilenameCopiesQtDialog(const FilenameCopiesSettings& settings, UiLanguage language)
    : language_(language), working_(settings) {
  prepare_dialog_window(this);
  const auto text = [this](const char* english, const char* russian) {
    return ui_text_bilingual(language_, english, russian);
  };
  setWindowTitle(text("Filename Copies", "Копии из имени файла"));
  setModal(true);
  setMinimumWidth(720);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);

  enabled_ = new QCheckBox(text("Extract copies from filename", "Извлекать количество копий из имени файла"), this);
  enabled_->setChecked(settings.enabled);
  main->addWidget(enabled_);

  auto* position_row = new QHBoxLayout();
  auto* position_label = new QLabel(text("Number position:", "Положение числа:"), this);
  number_after_ = new QRadioButton(text("Number after marker", "Число после маркера"), this);
  number_before_ = new QRadioButton(text("Number before marker", "Число перед маркером"), this);
  // Both share the dialog as parent, so they exclude each other; a stored
  // position outside 0..1 leaves both off.
  number_after_->setChecked(settings.position == FilenameCopiesPosition::marker_before_number);
  number_before_->setChecked(settings.position == FilenameCopiesPosition::number_before_marker);
  position_row->addWidget(position_label);
  position_row->addWidget(number_after_);
  position_row->addWidget(number_before_);
  position_row->addStretch();
  main->addLayout(position_row);

  auto* examples = make_panel_label(ui_text_qstring(UiTextId::FilenameCopiesExamples, language_), this);
  examples->setObjectName("filenameCopiesExamples");
  main->addWidget(examples);

  auto* markers_label = new QLabel(text("Markers:", "Маркеры:"), this);
  main->addWidget(markers_label);
  markers_ = new QListWidget(this);
  markers_->setMinimumHeight(150);
  // Normalised before display, so blank or repeated entries in the stored settings do not appear
  // as rows, and the row count matches what settings() returns.
  for (const std::string& marker : normalize_copies_markers(settings.markers)) markers_->addItem(to_qstring(marker));
  main->addWidget(markers_);

  auto* add_row = new QHBoxLayout();
  auto* new_label = new QLabel(text("New marker:", "Новый маркер:"), this);
  new_marker_ = new QLineEdit(this);
  add_ = new QPushButton(text("Add marker", "Добавить"), this);
  remove_ = new QPushButton(text("Remove marker", "Удалить"), this);
  add_row->addWidget(new_label);
  add_row->addWidget(new_marker_, 1);
  add_row->addWidget(add_);
  add_row->addWidget(remove_);
  main->addLayout(add_row);

  auto* hint = make_panel_label(
      text("Add one marker per row. The parser is case-insensitive and accepts a number immediately next to the "
           "marker or after one separator.",
           "Добавляйте по одному маркеру. Регистр не важен; число может стоять вплотную или через один разделитель."),
      this);
  main->addWidget(hint);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_qstring(UiTextId::CommonOk, language_));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_qstring(UiTextId::CommonCancel, language_));
  main->addWidget(buttons);

  // Filled once all these widgets exist. The checkbox itself and the OK and Cancel buttons stay
  // out of the group; with the checkbox in it, switching the feature off would leave no way to
  // switch it on again.
  dependents_ = {position_label, number_after_.data(), number_before_.data(), examples, markers_label,
                 markers_.data(), new_label, new_marker_.data(), add_.data(), remove_.data(), hint};
  connect(add_, &QPushButton::clicked, this, [this] { add_marker(); });
  connect(remove_, &QPushButton::clicked, this, [this] { remove_marker(); });
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { set_group_enabled(dependents_, on); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { validate_and_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The checkbox got its state before toggled was connected, so the group has to be brought into
  // line once by hand.
  set_group_enabled(dependents_, enabled_ && enabled_->isChecked());
}

FilenameCopiesQtDialog::~FilenameCopiesQtDialog() = default;

FilenameCopiesSettings FilenameCopiesQtDialog::settings() const {
  FilenameCopiesSettings out = working_;
  out.enabled = enabled_ && enabled_->isChecked();
  // Anything but a checked "before" button reads as marker_before_number. A stored position that
  // left both buttons off is therefore saved as marker_before_number on OK, unless the operator
  // picks the other one.
  out.position = number_before_ && number_before_->isChecked() ? FilenameCopiesPosition::number_before_marker
                                                               : FilenameCopiesPosition::marker_before_number;
  std::vector<std::string> markers;
  if (markers_) {
    for (int i = 0; i < markers_->count(); ++i) markers.push_back(markers_->item(i)->text().toStdString());
  }
  // Takes the rows as they stand, so the result can be empty; validate_and_accept() decides
  // whether that is allowed.
  out.markers = normalize_copies_markers(markers);
  return out;
}

void FilenameCopiesQtDialog::add_marker() {
  if (!new_marker_ || !markers_) return;
  // The new text is normalised alone first: an empty result means there was no marker in it, and
  // the field is then left as it is.
  const std::vector<std::string> added = normalize_copies_markers({new_marker_->text().toStdString()});
  if (added.empty()) return;
  std::vector<std::string> appended = settings().markers;
  appended.push_back(added.front());
  // settings() returns a normalised list, so normalising it again with one more entry shortens it
  // only if that entry repeats another. With three markers listed, a new word gives 4 of 4 and is
  // added, while a repeated one gives 3 of 4 and is not.
  if (normalize_copies_markers(appended).size() == appended.size()) {
    markers_->addItem(to_qstring(added.front()));
    markers_->setCurrentRow(markers_->count() - 1);
  }
  // Reached for a duplicate too, so the field is ready for the next word either way.
  new_marker_->clear();
}

void FilenameCopiesQtDialog::remove_marker() {
  if (!markers_) return;
  const int row = markers_->currentRow();
  // currentRow() is -1 when no row is current, for example in an empty list.
  if (row < 0) return;
  // takeItem() hands the item over to the caller and the list no longer frees it, so without the
  // delete it would leak.
  delete markers_->takeItem(row);
}

void FilenameCopiesQtDialog::validate_and_accept() {
  const FilenameCopiesSettings current = settings();
  // An empty list is refused only while the feature is on. When it is off, OK goes through without
  // markers, so the operator can switch it off and clear the list in one go.
  if (current.enabled && current.markers.empty()) {
    show_message(this, windowTitle(), ui_text_bilingual(language_, "Add at least one marker.", "Добавьте хотя бы один маркер."),
                 kMessageWarning);
    return;
  }
  accept();
}

bool run_filename_copies_dialog(const FilenameCopiesSettings& settings, UiLanguage language,
                                FilenameCopiesSettings& out) {
  // Qt widgets cannot be created without a QApplication, so this test has to come before the
  // dialog is constructed.
  if (qt_application() == nullptr) return false;
  FilenameCopiesQtDialog dialog(settings, language);
  if (!exec_fixed_dialog(dialog)) return false;
  // Read while the dialog is still in scope, because settings() takes its values from the live
  // widgets.
  out = dialog.settings();
  return true;
}

}  // namespace qor::qtui
