/*
 * Builds a modal form over a copy of the sheet annotation settings and turns its widgets back into
 * settings once it is accepted. run_sheet_labels_dialog creates the dialog, runs it and calls
 * settings() only after OK, so a cancel leaves the caller's struct alone. The constructor converts
 * inches to the display unit and remembers what the length boxes and the font combo then show.
 * settings() compares with those remembered values to tell an edit from a rounded or substituted
 * display. The color has no widget of its own: color_rgb_ holds it, and the color button only
 * mirrors it.
 */
#include "gui/qtui/dialogs/sheet_labels_dialog.h"

#include "core/display_units.h"
#include "gui/common/application_style.h"
#include "gui/common/file_dialogs.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

constexpr int kPopupMinWidth = 240;
constexpr int kPopupMaxWidth = 420;
// In inches, whatever unit is displayed. It is both the upper end of the spin boxes and the clamp
// in read_length, so the two stay in step.
constexpr double kMaxLengthIn = 10.0;

// A row widget whose horizontal layout has no margins.
QHBoxLayout* add_row_widget(QFormLayout* form, QWidget* parent, int spacing, QWidget** row_out = nullptr) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  // A caller that takes row_out must add the row to the form itself, as the logo path does to get
  // its own label beside it. Without row_out the row spans both form columns.
  if (row_out != nullptr) {
    *row_out = row;
  } else {
    form->addRow(row);
  }
  return layout;
}

}  // namespace

// The width hint follows the 18 character minimum instead of the longest family name, so a long
// name cannot stretch the dialog. The popup is fitted here once and again at each opening, because
// the combo has not been laid out yet.
CompactFontComboBox::CompactFontComboBox(QWidget* parent) : QFontComboBox(parent) {
  setMinimumContentsLength(18);
  setMaximumWidth(360);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMaxVisibleItems(12);
  fit_font_popup_width();
}

// Ties the list width to the combo's width, held between the two popup limits: a combo 180 px wide
// gets a 240 px list, one 360 px wide gets 360. Names that do not fit are cut with an ellipsis at
// the right.
void CompactFontComboBox::fit_font_popup_width() {
  QAbstractItemView* list = view();
  if (list == nullptr) return;
  list->setTextElideMode(Qt::ElideRight);
  list->setMinimumWidth(kPopupMinWidth);
  list->setMaximumWidth(kPopupMaxWidth);
  // Sets minimum and maximum width at once and so replaces the two limits set just above.
  list->setFixedWidth(std::clamp(width(), kPopupMinWidth, kPopupMaxWidth));
}

// Fits the list before the base call, so the popup opens from the right width, and again after it,
// because the base call computes the popup geometry itself.
void CompactFontComboBox::showPopup() {
  fit_font_popup_width();
  QFontComboBox::showPopup();
  fit_font_popup_width();
  QAbstractItemView* list = view();
  if (list == nullptr) return;
  QWidget* popup = list->window();
  // The list normally sits in a popup window of its own. If it still reports the combo's window,
  // the resize would hit the whole dialog, so it is skipped.
  if (popup != nullptr && popup != window()) {
    popup->setMinimumWidth(kPopupMinWidth);
    popup->setMaximumWidth(kPopupMaxWidth);
    popup->resize(std::clamp(width(), kPopupMinWidth, kPopupMaxWidth), popup->height());
  }
}

// The setup order matters: the box rounds to its decimals and clamps to its range when the value
// is set, so both must be in place first. A stored 12 inches therefore shows as the value of 10
// inches, and a negative length shows as 0.
QDoubleSpinBox* make_length_spin_box(float inches, DisplayUnits units, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setDecimals(length_decimals(units));
  box->setRange(0.0, display_units_from_inches(kMaxLengthIn, units));
  box->setSingleStep(length_step(units));
  box->setSuffix(length_suffix(units));
  box->setValue(display_units_from_inches(static_cast<double>(inches), units));
  return box;
}

// Matches the stored token, not the translated text, so the choice does not depend on the
// language. With the tokens bottom, top, both, a current of "both" selects index 2, while "Top"
// matches nothing and falls back to index 0.
QComboBox* make_placement_combo(const std::vector<QString>& texts, const std::vector<std::string>& tokens,
                                const std::string& current, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  // Lists of unequal length are cut to the shorter one, so no item lacks its text or its token.
  const std::size_t count = std::min(texts.size(), tokens.size());
  int selected = -1;
  for (std::size_t i = 0; i < count; ++i) {
    combo->addItem(texts[i], QString::fromStdString(tokens[i]));
    // The first match wins when a token occurs twice.
    if (selected < 0 && tokens[i] == current) selected = static_cast<int>(i);
  }
  // With no items the combo keeps its own empty index instead of being pointed at an item 0 that
  // does not exist.
  if (count > 0) combo->setCurrentIndex(std::max(selected, 0));
  return combo;
}

std::string default_label_font_family() { return "Arial"; }

// The widgets that tests and operator probes address carry object names.
SheetAnnotationsQtDialog::SheetAnnotationsQtDialog(const SheetAnnotationSettings& settings, UiLanguage language,
                                                   DisplayUnits units)
    : language_(language), units_(units), working_(settings), color_rgb_(settings.label_color_rgb & 0xFFFFFFu) {
  prepare_dialog_window(this);
  const auto text = [this](const char* english, const char* russian) {
    return ui_text_bilingual(language_, english, russian);
  };
  setWindowTitle(text("Sheet Labels", "Подписи листа"));
  setModal(true);
  setMinimumWidth(620);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);

  // Label appearance.
  auto* appearance = new QGroupBox(text("Label appearance", "Вид подписей"), this);
  auto* appearance_form = new QFormLayout(appearance);
  QHBoxLayout* color_row = add_row_widget(appearance_form, appearance, 8);
  color_row->addWidget(new QLabel(text("Color:", "Цвет:"), appearance));
  color_button_ = new QPushButton(appearance);
  color_button_->setObjectName("sheetLabelsColorButton");
  color_row->addWidget(color_button_, 1);
  color_row->addSpacing(12);
  color_row->addWidget(new QLabel(text("Offset:", "Оффсет:"), appearance));
  // A negative stored margin is raised to 0 before the box is filled; settings() applies the same
  // floor on the way out.
  edge_margin_ = length_field(std::max(settings.label_edge_margin_in, 0.0f), appearance);
  edge_margin_.box->setObjectName("sheetLabelsEdgeMargin");
  color_row->addWidget(edge_margin_.box);
  color_row->addStretch();

  QHBoxLayout* font_row = add_row_widget(appearance_form, appearance, 8);
  font_row->addWidget(new QLabel(text("Font:", "Шрифт:"), appearance));
  font_ = new CompactFontComboBox(appearance);
  font_->setObjectName("sheetLabelsFont");
  // A family made only of blanks counts as unset and shows the default. settings() trims and falls
  // back in the same way, so display and result agree.
  std::string family = trimmed_copy(settings.label_font_family);
  if (family.empty()) family = default_label_font_family();
  font_->setCurrentFont(QFont(QString::fromStdString(family)));
  // This system may not have the family and shows a substitute: what the
  // combo shows now stands for the stored family until the operator picks another.
  shown_font_family_ = font_->currentFont().family();
  font_row->addWidget(font_);
  font_row->addSpacing(12);
  font_row->addWidget(new QLabel(text("Style:", "Стиль:"), appearance));
  // The three style boxes share one widget, so they take the rest of the font row as a single
  // stretching block.
  auto* style = new QWidget(appearance);
  auto* style_row = new QHBoxLayout(style);
  style_row->setContentsMargins(0, 0, 0, 0);
  style_row->setSpacing(14);
  bold_ = new QCheckBox(text("Bold", "Жирный"), style);
  italic_ = new QCheckBox(text("Italic", "Курсив"), style);
  underline_ = new QCheckBox(text("Underline", "Подчеркнутый"), style);
  bold_->setChecked(settings.label_bold);
  italic_->setChecked(settings.label_italic);
  underline_->setChecked(settings.label_underline);
  style_row->addWidget(bold_);
  style_row->addWidget(italic_);
  style_row->addWidget(underline_);
  style_row->addStretch();
  font_row->addWidget(style, 1);
  main->addWidget(appearance);

  // Texts and tokens are paired by index and serve both placement combos, so a new placement needs
  // an entry at the same position in each list. The first pair is also what an unknown stored
  // token falls back to.
  const std::vector<QString> placement_texts = {text("Bottom", "Снизу"), text("Top", "Сверху"),
                                                text("Both", "Сверху и снизу")};
  const std::vector<std::string> placement_tokens = {"bottom", "top", "both"};

  // Nest item filename labels.
  auto* items = new QGroupBox(text("Nest item filename labels", "Имена файлов элементов неста"), this);
  auto* items_form = new QFormLayout(items);
  // This switch does not disable the fields below it, and settings() reads placement, offset and
  // height even when it is off, so they survive switching the labels off and on.
  item_enabled_ = new QCheckBox(text("Add filename to each item", "Добавлять имя файла к каждому элементу"), items);
  item_enabled_->setChecked(settings.item_labels_enabled);
  items_form->addRow(item_enabled_);
  QHBoxLayout* item_row = add_row_widget(items_form, items, 8);
  item_row->addWidget(new QLabel(text("Where:", "Где:"), items));
  item_placement_ = make_placement_combo(placement_texts, placement_tokens, settings.item_label_placement, items);
  item_placement_->setObjectName("itemLabelPlacement");
  item_row->addWidget(item_placement_);
  item_row->addSpacing(12);
  item_row->addWidget(new QLabel(text("Offset:", "Оффсет:"), items));
  item_offset_ = length_field(settings.item_label_offset_in, items);
  item_offset_.box->setObjectName("itemLabelOffset");
  item_row->addWidget(item_offset_.box);
  item_row->addSpacing(12);
  item_row->addWidget(new QLabel(text("Height:", "Высота:"), items));
  item_height_ = length_field(settings.item_label_font_height_in, items);
  item_height_.box->setObjectName("itemLabelHeight");
  item_row->addWidget(item_height_.box);
  item_row->addStretch();
  main->addWidget(items);

  // Whole sheet/job label.
  auto* sheet = new QGroupBox(text("Whole sheet/job label", "Подпись всего листа"), this);
  auto* sheet_form = new QFormLayout(sheet);
  sheet_enabled_ = new QCheckBox(text("Add job label to each sheet", "Добавлять имя задания на каждый лист"), sheet);
  sheet_enabled_->setChecked(settings.sheet_label_enabled);
  sheet_form->addRow(sheet_enabled_);
  QHBoxLayout* sheet_row = add_row_widget(sheet_form, sheet, 8);
  sheet_row->addWidget(new QLabel(text("Where:", "Где:"), sheet));
  sheet_placement_ = make_placement_combo(placement_texts, placement_tokens, settings.sheet_label_placement, sheet);
  sheet_placement_->setObjectName("sheetLabelPlacement");
  sheet_row->addWidget(sheet_placement_);
  sheet_row->addSpacing(12);
  sheet_row->addWidget(new QLabel(text("Offset:", "Оффсет:"), sheet));
  sheet_offset_ = length_field(settings.sheet_label_offset_in, sheet);
  sheet_offset_.box->setObjectName("sheetLabelOffset");
  sheet_row->addWidget(sheet_offset_.box);
  sheet_row->addSpacing(12);
  sheet_row->addWidget(new QLabel(text("Height:", "Высота:"), sheet));
  sheet_height_ = length_field(settings.sheet_label_font_height_in, sheet);
  sheet_height_.box->setObjectName("sheetLabelHeight");
  sheet_row->addWidget(sheet_height_.box);
  sheet_row->addStretch();

  QHBoxLayout* logo_row = add_row_widget(sheet_form, sheet, 8);
  logo_enabled_ = new QCheckBox(text("Include client logo", "Добавлять логотип клиента"), sheet);
  logo_enabled_->setChecked(settings.sheet_label_logo_enabled);
  logo_row->addWidget(logo_enabled_);
  logo_row->addSpacing(12);
  logo_row->addWidget(new QLabel(text("Logo height:", "Высота логотипа:"), sheet));
  logo_height_ = length_field(settings.sheet_label_logo_height_in, sheet);
  logo_height_.box->setObjectName("sheetLabelLogoHeight");
  logo_row->addWidget(logo_height_.box);
  logo_row->addStretch();

  QWidget* path_widget = nullptr;
  // The row is taken through path_widget instead of being added at once, because it goes into the
  // form below with a label of its own.
  QHBoxLayout* path_row = add_row_widget(sheet_form, sheet, 8, &path_widget);
  logo_path_ = new QLineEdit(QString::fromStdString(settings.sheet_label_logo_path), path_widget);
  logo_path_->setObjectName("sheetLabelLogoPath");
  browse_ = new QPushButton(ui_text_qstring(UiTextId::OutputBrowseButton, language_), path_widget);
  path_row->addWidget(logo_path_, 1);
  path_row->addWidget(browse_);
  sheet_form->addRow(new QLabel(text("Client logo file:", "Файл логотипа клиента:"), sheet), path_widget);

  counter_enabled_ = new QCheckBox(text("Include sheet counter", "Добавлять номер листа"), sheet);
  counter_enabled_->setChecked(settings.sheet_label_counter_enabled);
  sheet_form->addRow(counter_enabled_);
  main->addWidget(sheet);

  auto* info = new QLabel(text("Labels are rendered after source effects and use physical sheet units. File "
                               "extensions are omitted.",
                               "Подписи рисуются после эффектов и в физических единицах листа. Расширения файлов "
                               "не печатаются."),
                          this);
  info->setWordWrap(true);
  info->setFrameShape(QFrame::StyledPanel);
  info->setContentsMargins(10, 8, 10, 8);
  main->addWidget(info);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_qstring(UiTextId::CommonOk, language_));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_qstring(UiTextId::CommonCancel, language_));
  main->addWidget(buttons);

  // The button has no text or color until this call; afterwards choose_color() repeats it when a
  // color is picked.
  update_color_button();
  // OK only ends the dialog with the accepted result. The widgets are read later by
  // run_sheet_labels_dialog, so nothing is collected or checked here.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(browse_, &QPushButton::clicked, this, [this] { choose_logo(); });
  connect(color_button_, &QPushButton::clicked, this, [this] { choose_color(); });
}

SheetAnnotationsQtDialog::~SheetAnnotationsQtDialog() = default;

// Records the value read back from the box, not the one passed in, since the box may have rounded
// or clamped it. Comparing with the raw input would make an untouched field look edited.
SheetAnnotationsQtDialog::LengthField SheetAnnotationsQtDialog::length_field(float inches, QWidget* parent) {
  LengthField field;
  field.box = make_length_spin_box(inches, units_, parent);
  field.shown = field.box->value();
  return field;
}

// Decides between the stored length and the box. Take a display with two decimals in inches: a
// stored 0.126 shows as 0.13, and left alone it comes back as 0.126, not 0.13. An edit that ends
// on the shown number again also counts as untouched.
float SheetAnnotationsQtDialog::read_length(const LengthField& field, float stored) const {
  // The QPointer turns null when its box is destroyed; the stored length then passes through
  // without a clamp.
  if (!field.box) return stored;
  const double value = field.box->value();
  // An untouched box keeps the stored length, only brought into its range:
  // its display is rounded to the unit's decimals.
  if (value == field.shown && std::isfinite(stored)) {
    // Matches the range of the box: an untouched 12 inches comes back as 10. NaN would slip
    // through this clamp, which is why the condition asks for a finite value.
    return std::clamp(stored, 0.0f, static_cast<float>(kMaxLengthIn));
  }
  // Reached after an edit, or when the stored length was not finite; either way the box now
  // decides.
  return static_cast<float>(inches_from_display_units(value, units_));
}

// Starts from the settings the dialog was opened with, so a field without a widget here keeps its
// value. It changes nothing in the dialog and can be called repeatedly.
SheetAnnotationSettings SheetAnnotationsQtDialog::settings() const {
  SheetAnnotationSettings out = working_;
  // Returns the token kept as item data, not the visible text. A combo that no longer exists reads
  // as "bottom".
  const auto placement = [](const QPointer<QComboBox>& combo) {
    return combo ? combo->currentData().toString().toStdString() : std::string("bottom");
  };
  // The pointer test comes first, so a check box that no longer exists reads as off; the other
  // check boxes below follow the same pattern.
  out.item_labels_enabled = item_enabled_ && item_enabled_->isChecked();
  out.item_label_placement = placement(item_placement_);
  out.item_label_offset_in = read_length(item_offset_, working_.item_label_offset_in);
  out.item_label_font_height_in = read_length(item_height_, working_.item_label_font_height_in);
  out.label_edge_margin_in = std::max(read_length(edge_margin_, working_.label_edge_margin_in), 0.0f);
  out.label_color_rgb = color_rgb_ & 0xFFFFFFu;
  if (!font_) {
    out.label_font_family = default_label_font_family();
  } else if (font_->currentFont().family() == shown_font_family_) {
    // Taken from the stored settings, not from the combo, so pressing OK on a system without the
    // font does not replace the family with its substitute. Picking another font and then
    // returning to the shown one ends here too.
    const std::string stored = trimmed_copy(working_.label_font_family);
    out.label_font_family = stored.empty() ? default_label_font_family() : stored;
  } else {
    out.label_font_family = trimmed_copy(font_->currentFont().family());
  }
  out.label_bold = bold_ && bold_->isChecked();
  out.label_italic = italic_ && italic_->isChecked();
  out.label_underline = underline_ && underline_->isChecked();
  out.sheet_label_enabled = sheet_enabled_ && sheet_enabled_->isChecked();
  out.sheet_label_placement = placement(sheet_placement_);
  out.sheet_label_offset_in = read_length(sheet_offset_, working_.sheet_label_offset_in);
  out.sheet_label_font_height_in = read_length(sheet_height_, working_.sheet_label_font_height_in);
  out.sheet_label_logo_height_in = read_length(logo_height_, working_.sheet_label_logo_height_in);
  out.sheet_label_logo_enabled = logo_enabled_ && logo_enabled_->isChecked();
  // Clearing the box clears the stored path. The file itself is neither opened nor looked for
  // here.
  out.sheet_label_logo_path = logo_path_ ? trimmed_copy(logo_path_->text()) : std::string();
  out.sheet_label_counter_enabled = counter_enabled_ && counter_enabled_->isChecked();
  return out;
}

void SheetAnnotationsQtDialog::update_color_button() {
  if (!color_button_) return;
  // Six hex digits padded with zeros: 0x00AB0C gives "#00AB0C". The same string serves as the
  // button text and as its background color.
  const QString name = QStringLiteral("#%1").arg(color_rgb_ & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
  // The channel sum runs from 0 to 765, and the ink turns dark just above the middle. 0xFF8000
  // sums to 255 + 128 + 0 = 383 and keeps white text; 0xFF8100 sums to 384 and gets dark text.
  const std::uint32_t sum = ((color_rgb_ >> 16) & 0xFFu) + ((color_rgb_ >> 8) & 0xFFu) + (color_rgb_ & 0xFFu);
  const QString ink = color_rgb_ != 0 && sum > 383 ? QStringLiteral("#111111") : QStringLiteral("#ffffff");
  color_button_->setText(name);
  color_button_->setStyleSheet(
      QStringLiteral("QPushButton { text-align: left; padding-left: 10px; }QPushButton::menu-indicator { image: none; "
                     "}QPushButton { background-color: %1; color: %2; }")
          .arg(name, ink));
}

// Changes only color_rgb_ and the button. The choice reaches the caller through settings(), so
// cancelling the dialog drops it.
void SheetAnnotationsQtDialog::choose_color() {
  const QColor start(static_cast<int>((color_rgb_ >> 16) & 0xFFu), static_cast<int>((color_rgb_ >> 8) & 0xFFu),
                     static_cast<int>(color_rgb_ & 0xFFu), 255);
  const QColor chosen = QColorDialog::getColor(start, this,
                                               ui_text_bilingual(language_, "Select Label Color", "Выбор цвета подписей"),
                                               QColorDialog::DontUseNativeDialog);
  // getColor returns an invalid color when the operator cancels; the present color then stays.
  if (!chosen.isValid()) return;
  // Packs the channels as 0xRRGGBB, the order in which they are unpacked above: 255, 128, 0
  // becomes 0xFF8000.
  color_rgb_ = (static_cast<std::uint32_t>(chosen.red()) << 16) | (static_cast<std::uint32_t>(chosen.green()) << 8) |
               static_cast<std::uint32_t>(chosen.blue());
  update_color_button();
}

void SheetAnnotationsQtDialog::choose_logo() {
  // The path now in the box is where the file dialog starts, so a second browse begins at the
  // current logo.
  const QString start = logo_path_ ? logo_path_->text() : QString();
  const QString chosen = QFileDialog::getOpenFileName(
      this, ui_text_bilingual(language_, "Select Client Logo", "Выбор логотипа клиента"), start,
      file_dialog_filters({gui::FileFilterKind::images, gui::FileFilterKind::all_files}, language_));
  // An empty result means the file dialog was cancelled, and the present path stays. A picked path
  // only replaces the text; settings() reads it from there.
  if (!chosen.isEmpty() && logo_path_) logo_path_->setText(chosen);
}

bool run_sheet_labels_dialog(const SheetAnnotationSettings& settings, UiLanguage language, DisplayUnits units,
                             SheetAnnotationSettings& out) {
  // Widgets cannot be created without a QApplication, so this must come before the dialog is
  // constructed.
  if (qt_application() == nullptr) return false;
  SheetAnnotationsQtDialog dialog(settings, language, units);
  if (!exec_fixed_dialog(dialog)) return false;
  // Must happen while the dialog is still in scope, since settings() reads the live widgets.
  out = dialog.settings();
  return true;
}

}  // namespace qor::qtui
