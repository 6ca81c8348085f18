// The job settings dialog's construction: the printer summary, the ICC,
// layout and white underbase groups and their widget groups.

#include "gui/qtui/dialogs/job_settings_dialog.h"

#include "gui/text/ui_text_id.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace qor::qtui {
namespace {

// The box holds whole percents within 0 to 100: a value of 87.6 becomes 88 and 130 becomes 100,
// and that is what a reader gets back.
QDoubleSpinBox* make_percent_spin_box(QWidget* parent, float value, int width) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(0.0, 100.0);
  box->setDecimals(0);
  box->setSingleStep(1.0);
  box->setSuffix(QStringLiteral(" %"));
  box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  box->setValue(std::clamp(static_cast<double>(value), 0.0, 100.0));
  box->setFixedWidth(width);
  return box;
}

// minimum must not be above maximum, since std::clamp is undefined then. With the range 1 to 32 a
// value of 40 shows as 32.
QSpinBox* make_int_spin_box(QWidget* parent, int minimum, int maximum, int value, int width) {
  auto* box = new QSpinBox(parent);
  box->setRange(minimum, maximum);
  box->setSingleStep(1);
  box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  box->setValue(std::clamp(value, minimum, maximum));
  box->setFixedWidth(width);
  return box;
}

// The form comes back without an owner. The caller has to install it on a widget or add it to
// another layout, which then deletes it.
QFormLayout* make_form(int horizontal, int vertical) {
  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setHorizontalSpacing(horizontal);
  form->setVerticalSpacing(vertical);
  return form;
}

}  // namespace

// working_ is the normalized copy from which the builders fill the widgets. use_custom_ starts
// true in the default mode, and in the override modes only when an override already exists. The
// builders must run before the calls at the end, which work on the widgets and groups they create.
JobSettingsQtDialog::JobSettingsQtDialog(const JobSettingsDialogRequest& request)
    : request_(request),
      working_(normalize_job_settings(request.settings,
                                      request.existing_override ? &*request.existing_override : nullptr)),
      use_custom_(request.mode == JobSettingsDialogMode::default_settings || request.existing_override.has_value()),
      language_(request.language),
      units_(request.display_units) {
  setObjectName(QStringLiteral("JobSettingsDialog"));
  prepare_dialog_window(this);
  switch (request_.mode) {
    case JobSettingsDialogMode::file_override:
      setWindowTitle(ui_text_bilingual(language_, "File Job Settings Override", "Настройки файла"));
      break;
    case JobSettingsDialogMode::nest_override:
      setWindowTitle(ui_text_bilingual(language_, "Nest Job Settings Override", "Настройки неста"));
      break;
    default: setWindowTitle(ui_text_bilingual(language_, "Default Job Settings", "Настройки задания")); break;
  }
  setModal(true);
  resize(920, 520);
  setMinimumSize(900, 500);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(28, 24, 28, 24);
  main->setSpacing(14);
  // The default mode has no checkbox and no banner: use_custom_box_ is not created there, and
  // use_custom_ keeps the true it started with.
  const bool override_mode = request_.mode != JobSettingsDialogMode::default_settings;
  if (override_mode) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    use_custom_box_ = new QCheckBox(ui_text_bilingual(language_, "Use custom settings", "Использовать свои настройки"),
                                    this);
    use_custom_box_->setChecked(use_custom_);
    const QString caption = request_.mode == JobSettingsDialogMode::nest_override
                                ? ui_text_bilingual(language_, "Editing nest override:", "Переопределение неста:")
                                : ui_text_bilingual(language_, "Editing file override:", "Переопределение файла:");
    auto* banner = new QLabel(caption + QStringLiteral(" ") + to_qstring(request_.title), this);
    banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(use_custom_box_, 0);
    row->addWidget(banner, 1);
    main->addLayout(row);
    connect(use_custom_box_, &QCheckBox::toggled, this, [this](bool on) { apply_use_custom(on); });
  }
  main->addWidget(build_printer_summary());
  auto* groups = new QHBoxLayout();
  groups->setSpacing(18);
  QGroupBox* icc = build_icc_group();
  QGroupBox* layout = build_layout_group();
  groups->addWidget(icc, 1);
  groups->addWidget(layout, 1);
  main->addLayout(groups);
  QGroupBox* white = build_white_underbase_group();
  main->addWidget(white);
  // The three boxes join the printer widgets that build_printer_summary put into the group.
  // Disabling a QGroupBox disables its children too, so the boxes stand for the fields inside
  // them.
  override_group_.insert(override_group_.end(), {icc, layout, white});

  // OK goes to on_accept and not straight to QDialog::accept, so closing on OK is up to that
  // handler; Cancel rejects at once.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_qstring(UiTextId::CommonOk, language_));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_qstring(UiTextId::CommonCancel, language_));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { on_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  main->addWidget(buttons);

  // The builders set initial values before connecting the signals, so no handler has run yet and
  // the first state is applied here. apply_use_custom follows only in the override modes, the ones
  // that have the checkbox.
  refresh_printer_summary();
  apply_icc_enabled();
  apply_choke_enabled();
  apply_white_limit_enabled();
  update_linear_light_enabled();
  if (override_mode) apply_use_custom(use_custom_);
}

JobSettingsQtDialog::~JobSettingsQtDialog() = default;

// The labels are made without text; the constructor calls refresh_printer_summary once everything
// is built. The widgets enter override_group_ one by one, as the row widget itself is not in it.
QWidget* JobSettingsQtDialog::build_printer_summary() {
  auto* row_widget = new QWidget(this);
  auto* row = new QHBoxLayout(row_widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  board_label_ = new QLabel(row_widget);
  head_label_ = new QLabel(row_widget);
  resolution_label_ = new QLabel(row_widget);
  channels_label_ = new QLabel(row_widget);
  printer_button_ = new QPushButton(ui_text_bilingual(language_, "Printer Settings...", "Принтер..."), row_widget);
  printer_button_->setMinimumWidth(170);
  row->addWidget(board_label_, 0);
  row->addWidget(head_label_, 0);
  row->addWidget(resolution_label_, 0);
  row->addWidget(channels_label_, 1);
  row->addWidget(printer_button_);
  override_group_.insert(override_group_.end(), {board_label_.data(), head_label_.data(), resolution_label_.data(),
                                                 channels_label_.data(), printer_button_.data()});
  connect(printer_button_, &QPushButton::clicked, this, [this] { open_printer_settings(); });
  return row_widget;
}

// Returns the line edit, the one part the caller keeps. Edit, button and caption all go into
// icc_group_, so the row is switched as a whole. The caption is made by hand for this: addRow with
// a plain string would create a label that the group does not hold.
QLineEdit* JobSettingsQtDialog::add_profile_path_row(QFormLayout* form, const QString& label, const std::string& path) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* edit = new QLineEdit(to_qstring(path), this);
  edit->setMinimumWidth(230);
  auto* browse = new QPushButton(ui_text_qstring(UiTextId::OutputBrowseButton, language_), this);
  browse->setFixedWidth(92);
  row->addWidget(edit, 1);
  row->addWidget(browse);
  auto* caption = new QLabel(label, this);
  form->addRow(caption, row);
  icc_group_.insert(icc_group_.end(), {edit, browse, caption});
  connect(browse, &QPushButton::clicked, this, [this, edit] { browse_icc_profile(edit); });
  return edit;
}

QGroupBox* JobSettingsQtDialog::build_icc_group() {
  auto* group = new QGroupBox(QStringLiteral("ICC"), this);
  auto* form = make_form(12, 8);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  group->setLayout(form);
  const IccSettings& icc = working_.icc;
  icc_enabled_ = new QCheckBox(ui_text_bilingual(language_, "Enable ICC conversion", "Включить ICC"), group);
  icc_enabled_->setChecked(icc.enabled);
  form->addRow(icc_enabled_);
  input_rgb_ = add_profile_path_row(form, ui_text_bilingual(language_, "Input RGB ICC:", "Входной RGB ICC:"),
                                    icc.input_rgb_profile);
  input_cmyk_ = add_profile_path_row(form, ui_text_bilingual(language_, "Input CMYK ICC:", "Входной CMYK ICC:"),
                                     icc.input_cmyk_profile);
  output_profile_ = add_profile_path_row(form, ui_text_bilingual(language_, "Output profile:", "Выходной профиль:"),
                                         icc.output_profile);
  map_button_ = new QPushButton(
      ui_text_bilingual(language_, "Map extra profile channels...", "Сопоставить доп. каналы профиля..."), group);
  form->addRow(map_button_);
  intent_ = new QComboBox(group);
  // The data is the ICC rendering intent number, matched against icc.intent. Since the current row
  // is found by data, rows can be reordered without changing what the stored number means.
  intent_->addItem(ui_text_bilingual(language_, "Perceptual", "Перцепционный"), 0);
  intent_->addItem(ui_text_bilingual(language_, "Relative Colorimetric", "Относительный колориметрический"), 1);
  intent_->addItem(ui_text_bilingual(language_, "Saturation", "Насыщенность"), 2);
  intent_->addItem(ui_text_bilingual(language_, "Absolute Colorimetric", "Абсолютный колориметрический"), 3);
  select_combo_item_by_data(intent_, icc.intent);
  auto* intent_label = new QLabel(ui_text_bilingual(language_, "Rendering intent:", "Рендеринг:"), group);
  form->addRow(intent_label, intent_);
  bpc_ = new QCheckBox(ui_text_bilingual(language_, "Black point compensation", "Компенсация чёрной точки"), group);
  bpc_->setChecked(icc.use_bpc);
  form->addRow(bpc_);
  // icc_enabled_ is not in the group: it has to stay usable while the group is disabled, or ICC
  // could not be switched on again.
  icc_group_.insert(icc_group_.end(), {map_button_.data(), intent_.data(), intent_label, bpc_.data()});

  // The white limit information is refreshed from both the ICC switch and the output profile.
  // Connecting after the initial values are set keeps the handlers from firing while the white
  // underbase widgets, built later, do not exist.
  connect(icc_enabled_, &QCheckBox::toggled, this, [this] {
    apply_icc_enabled();
    refresh_white_limit_info();
  });
  // textChanged, unlike textEdited, also fires when code sets the text, so a path that was not
  // typed counts too.
  connect(output_profile_, &QLineEdit::textChanged, this, [this] {
    update_map_button_enabled();
    refresh_white_limit_info();
  });
  connect(map_button_, &QPushButton::clicked, this, [this] { on_map_extra_channels(); });
  return group;
}

// Shows a length in display units while the field keeps the original inches. The box may round or
// clamp, so stored_in holds the exact value and edited tells whether the box was changed since.
// The handler holds a reference to field, which must therefore live as long as the box; the
// callers pass dialog members.
QDoubleSpinBox* JobSettingsQtDialog::make_length_spin_box(LengthField& field, float inches) {
  auto* box = new QDoubleSpinBox(this);
  box->setRange(0.0, 100000.0);
  box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  // Three decimals are set first because setValue rounds to the count in force, and a new box has
  // 2. A length of 0.125 in shown with 2 decimals loses its last digit on screen, but not in
  // stored_in.
  box->setDecimals(3);
  box->setValue(std::clamp(display_units_from_inches(inches, units_), 0.0, 100000.0));
  box->setDecimals(length_decimals(units_));
  box->setSingleStep(length_step(units_));
  box->setSuffix(length_suffix(units_));
  field.box = box;
  field.stored_in = inches;
  field.edited = false;
  // Connected after the last setter, so filling the box is not an edit. Typing a new value and
  // then the old one leaves edited true, as this handler only sets it.
  connect(box, &QDoubleSpinBox::valueChanged, this, [&field] { field.edited = true; });
  return box;
}

// caption_last puts the caption under the box. The bottom margin uses it, so its caption lies on
// the outer side of the sheet picture, as the top one does.
QWidget* JobSettingsQtDialog::make_margin_cell(const QString& caption, LengthField& field, float inches,
                                               bool caption_last) {
  auto* cell = new QWidget(this);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  auto* label = new QLabel(caption, cell);
  QFont small = label->font();
  // pointSize is -1 for a font sized in pixels, which is left as it is. Otherwise 12 pt becomes
  // 10, and 8 pt stops at 7.
  if (small.pointSize() > 0) small.setPointSize(std::max(7, small.pointSize() - 2));
  label->setFont(small);
  // Ignored makes the layout disregard the width hint, so the minimum width set next is what
  // reserves the room. The hint is taken after setFont, so that it measures the smaller font.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The caption may be wider than its box; the cell keeps room for it.
  label->setMinimumWidth(label->sizeHint().width());
  label->setAlignment(Qt::AlignCenter);
  QDoubleSpinBox* box = make_length_spin_box(field, inches);
  box->setFixedWidth(72);
  const auto centred = [column](QWidget* widget) {
    auto* holder = new QHBoxLayout();
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(0);
    holder->addWidget(widget, 0, Qt::AlignCenter);
    column->addLayout(holder);
  };
  if (!caption_last) centred(label);
  centred(box);
  if (caption_last) centred(label);
  return cell;
}

QGroupBox* JobSettingsQtDialog::build_layout_group() {
  // A single & in a group box title marks a shortcut letter and is not drawn; && shows one &.
  auto* group = new QGroupBox(ui_text_bilingual(language_, "Layout && Margins", "Размещение и поля"), this);
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  auto* form = make_form(12, 10);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  const auto sized = [](QDoubleSpinBox* box) {
    box->setMinimumWidth(104);
    box->setMaximumWidth(122);
    return box;
  };
  form->addRow(ui_text_bilingual(language_, "Nest gap:", "Зазор:"), sized(make_length_spin_box(gap_, working_.nesting_gap_in)));
  form->addRow(ui_text_bilingual(language_, "Sheet width:", "Ширина листа:"),
               sized(make_length_spin_box(sheet_width_, working_.sheet_width_in)));
  form->addRow(ui_text_bilingual(language_, "Max length:", "Макс. длина:"),
               sized(make_length_spin_box(max_length_, working_.max_length_in)));
  align_ = new QComboBox(group);
  align_->setMinimumWidth(96);
  align_->setMaximumWidth(112);
  // The data must equal the numeric values of sheet_placement_mode, because the current row is
  // chosen by the cast enum value.
  align_->addItem(ui_text_bilingual(language_, "Left", "Влево"), 0);
  align_->addItem(ui_text_bilingual(language_, "Center", "По центру"), 1);
  align_->addItem(ui_text_bilingual(language_, "Right", "Вправо"), 2);
  select_combo_item_by_data(align_, static_cast<int>(working_.sheet_placement_mode));
  form->addRow(ui_text_bilingual(language_, "Align:", "Выравн.:"), align_);
  grid->addLayout(form, 0, 0, 3, 1, Qt::AlignTop);

  // A 3 by 3 grid with empty corners: each margin cell sits on the side of the sheet picture whose
  // margin it sets.
  auto* cross = new QGridLayout();
  cross->setHorizontalSpacing(6);
  cross->setVerticalSpacing(4);
  cross->addWidget(make_margin_cell(ui_text_bilingual(language_, "Top margin", "Верхний отступ"), margin_top_,
                                    working_.sheet_margin_top_in, false),
                   0, 1, Qt::AlignCenter);
  cross->addWidget(make_margin_cell(ui_text_bilingual(language_, "Left margin", "Левый отступ"), margin_left_,
                                    working_.sheet_margin_left_in, false),
                   1, 0, Qt::AlignRight | Qt::AlignVCenter);
  // A fixed picture of 56 by 84 px that does not follow the sheet size entered.
  // setAutoFillBackground is needed for the palette's Window colour to be painted behind a child
  // widget.
  auto* sheet = new QFrame(group);
  sheet->setFixedSize(56, 84);
  sheet->setFrameShape(QFrame::StyledPanel);
  sheet->setAutoFillBackground(true);
  QPalette palette = sheet->palette();
  palette.setColor(QPalette::Window, QColor(0x20, 0x26, 0x2b));
  sheet->setPalette(palette);
  cross->addWidget(sheet, 1, 1, Qt::AlignCenter);
  cross->addWidget(make_margin_cell(ui_text_bilingual(language_, "Right margin", "Правый отступ"), margin_right_,
                                    working_.sheet_margin_right_in, false),
                   1, 2, Qt::AlignLeft | Qt::AlignVCenter);
  cross->addWidget(make_margin_cell(ui_text_bilingual(language_, "Bottom margin", "Нижний отступ"), margin_bottom_,
                                    working_.sheet_margin_bottom_in, true),
                   2, 1, Qt::AlignCenter);
  grid->addLayout(cross, 0, 1, Qt::AlignTop | Qt::AlignHCenter);
  return group;
}

// Puts the field and its label into the group so that both are switched together, and into a
// second group when two conditions govern the row. Min width is such a row, in choke_group_ and
// adaptive_group_.
void JobSettingsQtDialog::add_labelled_row(QFormLayout* form, const QString& text, QWidget* field, WidgetGroup& group,
                                           WidgetGroup* second) {
  auto* label = new QLabel(text, this);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(label, field);
  group.insert(group.end(), {field, label});
  if (second != nullptr) second->insert(second->end(), {field, label});
}

// Builds three columns, for the choke, the white limit and the resampling, and sorts the dependent
// controls into groups by what governs them. The switches choke_ and white_limit_ stay out of
// those groups, so they remain usable while their fields are disabled.
QGroupBox* JobSettingsQtDialog::build_white_underbase_group() {
  auto* group = new QGroupBox(ui_text_bilingual(language_, "White Underbase", "Белая подложка"), this);
  auto* columns = new QHBoxLayout(group);
  columns->setSpacing(24);

  auto* choke_form = make_form(10, 8);
  choke_ = new QCheckBox(ui_text_bilingual(language_, "White choke", "Сжатие белого"), group);
  choke_->setChecked(working_.white_choke_enabled);
  choke_form->addRow(choke_);
  choke_mode_ = new QComboBox(group);
  choke_mode_->setFixedWidth(150);
  // Only the algorithm values 2 and 3 have a row. They must match the enum's numbers, since the
  // row is selected by the cast value.
  choke_mode_->addItem(ui_text_bilingual(language_, "Production", "Продакшн"), 2);
  choke_mode_->addItem(ui_text_bilingual(language_, "Adaptive", "Адаптивно"), 3);
  select_combo_item_by_data(choke_mode_, static_cast<int>(working_.white_choke_algorithm));
  add_labelled_row(choke_form, ui_text_bilingual(language_, "Choke mode:", "Режим:"), choke_mode_, choke_group_);
  // The stored amount is in pixels at 300 dpi, while the user sees a level from 0 to 5.
  // choke_px_to_level takes the enabled flag as well as the amount.
  choke_level_ = make_int_spin_box(
      group, 0, 5, choke_px_to_level(working_.white_choke_amount_px_at_300dpi, working_.white_choke_enabled), 86);
  add_labelled_row(choke_form, ui_text_bilingual(language_, "Choke level (0-5):", "Степень (0-5):"), choke_level_,
                   choke_group_);
  min_width_ = make_int_spin_box(group, 1, 32, working_.white_choke_adaptive_min_width_dots, 86);
  add_labelled_row(choke_form, ui_text_bilingual(language_, "Min width (dots):", "Мин. ширина (капли):"), min_width_,
                   choke_group_, &adaptive_group_);
  protect_light_ = new QCheckBox(ui_text_bilingual(language_, "Exclude light colors", "Исключать светлые"), group);
  protect_light_->setChecked(working_.white_choke_adaptive_protect_light_enabled);
  choke_form->addRow(protect_light_);
  // The checkbox carries its own text and has no separate label, so it is added here directly, to
  // the same two groups as min width.
  choke_group_.emplace_back(protect_light_.data());
  adaptive_group_.emplace_back(protect_light_.data());
  lightness_threshold_ = make_percent_spin_box(group, working_.white_choke_adaptive_lightness_threshold, 98);
  // This row is in threshold_group_ alone, so switching choke_group_ or adaptive_group_ does not
  // reach it.
  add_labelled_row(choke_form, ui_text_bilingual(language_, "Lightness threshold:", "Порог светлоты:"),
                   lightness_threshold_, threshold_group_);
  // Only now does the form belong to a widget: the labels made with the dialog as parent move
  // under the group box and are disabled with it.
  columns->addLayout(choke_form, 1);

  auto* limit_column = new QWidget(group);
  auto* limit_box = new QVBoxLayout(limit_column);
  limit_box->setContentsMargins(0, 0, 0, 0);
  limit_box->setSpacing(8);
  white_limit_ = new QCheckBox(ui_text_bilingual(language_, "Limit white by ink", "Ограничивать белый по чернилам"),
                               limit_column);
  white_limit_->setChecked(working_.white_ink_limit_enabled);
  limit_box->addWidget(white_limit_, 0, Qt::AlignLeft);
  auto* limit_fields = new QWidget(limit_column);
  auto* limit_form = make_form(10, 8);
  limit_fields->setLayout(limit_form);
  ink_budget_ = make_percent_spin_box(limit_fields, working_.total_ink_budget_pct, 104);
  add_labelled_row(limit_form, ui_text_bilingual(language_, "Start reducing:", "Снижать с:"), ink_budget_,
                   white_limit_group_);
  white_limit_note_ = new QLabel(limit_fields);
  white_limit_note_->setWordWrap(true);
  white_limit_note_->setStyleSheet(QStringLiteral("color: #9ba6b4;"));
  limit_form->addRow(white_limit_note_);
  white_limit_group_.emplace_back(white_limit_note_.data());
  max_white_ = make_percent_spin_box(limit_fields, working_.max_white_pct, 104);
  add_labelled_row(limit_form, ui_text_bilingual(language_, "Max white:", "Макс. белого:"), max_white_,
                   white_limit_group_);
  min_white_ = make_percent_spin_box(limit_fields, working_.min_white_pct, 104);
  add_labelled_row(limit_form, ui_text_bilingual(language_, "Min white:", "Мин. белого:"), min_white_,
                   white_limit_group_);
  limit_box->addWidget(limit_fields, 0, Qt::AlignTop);
  columns->addWidget(limit_column, 1);

  auto* resampling_form = make_form(10, 8);
  const auto resampling_combo = [&](ResamplingMode mode) {
    auto* combo = new QComboBox(group);
    combo->setFixedWidth(150);
    combo->addItem(ui_text_bilingual(language_, "Smooth", "Мягко"), 0);
    combo->addItem(ui_text_bilingual(language_, "Hard", "Жёстко"), 1);
    select_combo_item_by_data(combo, static_cast<int>(mode));
    return combo;
  };
  color_resampling_ = resampling_combo(working_.color_resampling_mode);
  white_resampling_ = resampling_combo(working_.white_resampling_mode);
  resampling_form->addRow(ui_text_bilingual(language_, "Color resampling:", "Масштаб цвета:"), color_resampling_);
  resampling_form->addRow(ui_text_bilingual(language_, "White resampling:", "Масштаб белого:"), white_resampling_);
  // In no widget group of this method: its state follows the colour combo through
  // update_linear_light_enabled, and the white combo has no part in it.
  linear_light_ = new QCheckBox(ui_text_qstring(UiTextId::JobSettingsLabelColorResamplingLinearLight, language_), group);
  linear_light_->setChecked(working_.color_resampling_linear_light);
  resampling_form->addRow(linear_light_);
  columns->addLayout(resampling_form, 1);

  // The first addItem moves a combo's index from -1 to 0, so connecting earlier would run handlers
  // before the later widgets exist. The constructor makes the choke, white limit and linear light
  // calls once itself for the starting state.
  connect(choke_, &QCheckBox::toggled, this, [this] { apply_choke_enabled(); });
  connect(choke_mode_, &QComboBox::currentIndexChanged, this, [this] { update_adaptive_enabled(); });
  connect(protect_light_, &QCheckBox::toggled, this, [this] { update_threshold_enabled(); });
  connect(white_limit_, &QCheckBox::toggled, this, [this] { apply_white_limit_enabled(); });
  connect(color_resampling_, &QComboBox::currentIndexChanged, this, [this] { update_linear_light_enabled(); });
  return group;
}

}  // namespace qor::qtui
