/*
 * Lets the operator change a file's printable width and height while the proportions of the
 * request are kept. The constructor derives both side ratios from the request and fills the two
 * boxes before connecting them, so a later valueChanged means a real edit. follow() then
 * recomputes the opposite box, and OK passes through validate_and_accept() before the dialog
 * closes. The runners read accepted_size() afterwards. Inches are the unit of the request and the
 * answer, while the boxes hold the display unit, so each crossing needs a conversion.
 */
#include "gui/qtui/dialogs/edit_size_dialog.h"

#include "core/display_units.h"
#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"
#include "gui/common/native_window.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPalette>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace qor::qtui {
namespace {

void apply_hint_text_colour(QLabel* label) {
  QPalette palette = label->palette();
  // Set for all three colour groups; otherwise the hint would change back to the default text
  // colour when the window loses focus or the label is disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, QColor(155, 166, 180));
  }
  label->setPalette(palette);
}

}  // namespace

EditSizeQtDialog::EditSizeQtDialog(const EditSizeRequest& request) : request_(request) {
  prepare_dialog_window(this);
  const UiLanguage lang = request_.language;
  setWindowTitle(ui_text_bilingual(lang, "Edit file size", "Изменить размер файла"));
  setModal(true);
  setMinimumWidth(480);
  // Both sides must be positive, which also rules out a division by zero. Otherwise the ratios
  // stay 0.0, and follow() leaves the other side alone, so the two boxes are edited independently.
  if (request_.width_in > 0.0 && request_.height_in > 0.0) {
    height_per_width_ = request_.height_in / request_.width_in;
    width_per_height_ = request_.width_in / request_.height_in;
  }
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);
  main->addWidget(make_bold_label(ui_text_bilingual(lang, "Printable size override", "Печатный размер"), this));
  if (!request_.title.empty()) {
    auto* file = new QLabel(ui_text_bilingual(lang, "File:", "Файл:") + QStringLiteral(" ") + to_qstring(request_.title),
                            this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->setWordWrap(false);
    main->addWidget(file);
  }
  auto* hint = new QLabel(ui_text_bilingual(lang, "Change one side; the other side follows the original aspect ratio.",
                                            "Измените одну сторону, вторая пересчитается по исходным пропорциям."),
                          this);
  apply_hint_text_colour(hint);
  main->addWidget(hint);
  auto* form = new QFormLayout();
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(10);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  width_ = make_size_spin_box(request_.width_in);
  height_ = make_size_spin_box(request_.height_in);
  form->addRow(ui_text_bilingual(lang, "Width:", "Ширина:"), width_);
  form->addRow(ui_text_bilingual(lang, "Height:", "Высота:"), height_);
  main->addLayout(form);
  // Connected after both boxes have their starting values, because follow() marks a side as edited
  // and accepted_size() relies on those marks to tell an untouched dialog.
  connect(width_, &QDoubleSpinBox::valueChanged, this, [this](double v) { follow(true, v); });
  connect(height_, &QDoubleSpinBox::valueChanged, this, [this](double v) { follow(false, v); });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  // OK does not go straight to accept(): the sizes are checked first, and a failed check keeps the
  // dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { validate_and_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main->addWidget(buttons);
}

EditSizeQtDialog::~EditSizeQtDialog() = default;

// Decimals and range are set before the value, since the box rounds and clamps whatever it is
// given. With Qt's default upper limit of 99.99, a 210 mm side set first would be cut to 99.99.
// The minimum is 1 mm, or one step in the other unit, so the box cannot reach zero.
QDoubleSpinBox* EditSizeQtDialog::make_size_spin_box(double inches) {
  const DisplayUnits units = request_.units;
  auto* box = new QDoubleSpinBox(this);
  box->setDecimals(length_decimals(units));
  box->setSingleStep(length_step(units));
  box->setRange(units == DisplayUnits::millimeters ? 1.0 : length_step(units), 1000000.0);
  box->setSuffix(length_suffix(units));
  box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  box->setKeyboardTracking(true);
  box->setFixedWidth(180);
  box->setValue(display_units_from_inches(inches, units));
  return box;
}

void EditSizeQtDialog::follow(bool width_changed, double value) {
  if (syncing_) return;
  (width_changed ? width_edited_ : height_edited_) = true;
  // The ratio has no unit, so it applies to displayed values directly. A request of 10 x 4 inches
  // gives 0.4 height per width: a width of 5 sets the height to 2, and 127 mm sets 50.8 mm. It
  // comes from the request and not from the boxes, so their rounding does not make it drift.
  const double ratio = width_changed ? height_per_width_ : width_per_height_;
  QDoubleSpinBox* other = width_changed ? height_.data() : width_.data();
  if (ratio <= 0.0 || other == nullptr) return;
  // Without the blocker the programmatic change would re-enter follow(), mark the other side as
  // edited and write a rounded value back into the box being typed in. syncing_ guards against the
  // same loop.
  const QSignalBlocker blocker(other);
  syncing_ = true;
  other->setValue(value * ratio);
  syncing_ = false;
}

void EditSizeQtDialog::validate_and_accept() {
  // A box that no longer exists counts as 0.0 and so fails the check below.
  const double w = width_ ? inches_from_display_units(width_->value(), request_.units) : 0.0;
  const double h = height_ ? inches_from_display_units(height_->value(), request_.units) : 0.0;
  if (std::isfinite(w) && std::isfinite(h) && w > 0.0 && h > 0.0) {
    accept();
    return;
  }
  show_message(this, windowTitle(),
               ui_text_bilingual(request_.language, "Enter valid positive width and height values.",
                                 "Введите корректные положительные значения ширины и высоты."),
               kMessageWarning);
}

EditSizeResult EditSizeQtDialog::accepted_size() const {
  EditSizeResult result;
  result.accepted = true;
  // Returning the request's own numbers keeps an untouched size exact; going through the boxes
  // would round it to their decimals. One edit is enough to convert both sides, because the other
  // side has normally followed.
  if (!width_edited_ && !height_edited_) {
    result.width_in = request_.width_in;
    result.height_in = request_.height_in;
    return result;
  }
  result.width_in =
      static_cast<float>(width_ ? inches_from_display_units(width_->value(), request_.units) : request_.width_in);
  result.height_in =
      static_cast<float>(height_ ? inches_from_display_units(height_->value(), request_.units) : request_.height_in);
  return result;
}

bool run_edit_size_dialog(const EditSizeRequest& request, EditSizeResult& result) {
  if (qt_application() == nullptr) return false;
  result = EditSizeResult{};
  EditSizeQtDialog dialog(request);
  if (exec_fixed_dialog(dialog)) result = dialog.accepted_size();
  return true;
}

bool run_edit_size_dialog_for_window(NativeWindowHandle, const EditSizeRequest& request, EditSizeResult& result) {
  // This prefilled size reaches the caller only when no dialog can run: with an application
  // present, run_edit_size_dialog() resets `result` first, so a cancel ends with 0, 0.
  result.accepted = false;
  result.width_in = request.width_in;
  result.height_in = request.height_in;
  if (!run_edit_size_dialog(request, result)) {
    write_debugger_line("[EditSizeDialog] Qt dialog unavailable in Qt release path; legacy fallback suppressed.\n");
    result.accepted = false;
    return false;
  }
  return result.accepted;
}

}  // namespace qor::qtui
