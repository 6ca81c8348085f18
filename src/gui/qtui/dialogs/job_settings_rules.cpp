// The job settings dialog's rules: which fields an option enables, the
// printer summary and the white-limit note, reading the fields back, OK and
// the run entry.

#include "color/icc_converter.h"
#include "gui/qtui/dialogs/job_settings_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/printer_settings_dialog.h"
#include "gui/qtui/dialogs/profile_extra_channel_map_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace qor::qtui {

// Shows what working_ holds, not what any widget holds, so it has to run again whenever the
// printer part of working_ changes. The channel names keep the order of output_channel_map,
// because that order is the mapping itself.
void JobSettingsQtDialog::refresh_printer_summary() {
  if (board_label_) {
    board_label_->setText(ui_text_bilingual(language_, "Board: ", "Плата: ") +
                          device_board_display_text(static_cast<int>(working_.device_board)));
  }
  if (head_label_) {
    head_label_->setText(ui_text_bilingual(language_, "Head: ", "Головка: ") +
                         print_head_display_text(static_cast<int>(working_.print_head)));
  }
  if (resolution_label_) {
    resolution_label_->setText(ui_text_bilingual(language_, "Resolution: ", "Режим: ") +
                               to_qstring(working_.print_mode.label));
  }
  if (channels_label_) {
    QStringList names;
    for (OutputChannelCode code : working_.output_channel_map) names << channel_code_display_text(channel_code_value(code), language_);
    channels_label_->setText(ui_text_bilingual(language_, "Channels: ", "Каналы: ") + names.join(QStringLiteral(" / ")));
  }
}

// The printer dialog works on a copy of working_, and only four parts of its result come back: the
// printer target, the print mode, the output channel map and the extra-channel flag. Other job
// settings in the result are dropped, so edits already held in working_ survive.
void JobSettingsQtDialog::open_printer_settings() {
  PrinterSettingsDialogRequest request;
  request.job_settings = working_;
  request.language = language_;
  PrinterSettingsDialogResult result;
  if (run_printer_settings_dialog(request, result)) {
    // The cast to the PrinterTarget base makes this assign the target fields alone. Assigning the
    // whole of result.job_settings would also overwrite the ICC settings and the rest of the job.
    static_cast<PrinterTarget&>(working_) = result.job_settings.target();
    working_.print_mode = result.job_settings.print_mode;
    working_.output_channel_map = result.job_settings.output_channel_map;
    working_.extra_output_channels_enabled = result.job_settings.extra_output_channels_enabled;
  }
  refresh_printer_summary();
  // The map button and the white-limit note both depend on the output channel map, so they are
  // brought up to date together with the summary. After Cancel these calls just recompute the same
  // state.
  update_map_button_enabled();
  refresh_white_limit_info();
}

// Order matters when switching on: the whole override group is enabled first, then the narrower
// groups are set again so that their own check boxes have the last word. When switching off, the
// early return keeps those calls from enabling fields of a disabled override.
void JobSettingsQtDialog::apply_use_custom(bool on) {
  use_custom_ = on;
  set_group_enabled(override_group_, on);
  if (!on) return;
  apply_icc_enabled();
  apply_choke_enabled();
  update_threshold_enabled();
  apply_white_limit_enabled();
}

// The map button needs more than the ICC check box, namely a profile with extra channels and a
// printer with extra colours, so its own test runs after the group has been set.
void JobSettingsQtDialog::apply_icc_enabled() {
  set_group_enabled(icc_group_, icc_enabled_ && icc_enabled_->isChecked());
  update_map_button_enabled();
}

// Start of a chain: choke updates the adaptive group, which in turn updates the threshold group.
// Calling the first link is enough to settle all three.
void JobSettingsQtDialog::apply_choke_enabled() {
  set_group_enabled(choke_group_, choke_ && choke_->isChecked());
  update_adaptive_enabled();
}

// Item data 3 marks the adaptive algorithm. The fallback passed here is 2, so a fallback answer
// counts as not adaptive.
bool JobSettingsQtDialog::adaptive_choke_selected() const { return combo_data_or(choke_mode_.data(), 2) == 3; }

void JobSettingsQtDialog::update_adaptive_enabled() {
  set_group_enabled(adaptive_group_, choke_ && choke_->isChecked() && adaptive_choke_selected());
  update_threshold_enabled();
}

// The innermost level repeats the outer conditions instead of relying on the adaptive group: choke
// on, adaptive algorithm chosen and light protection ticked. It therefore gives the right state
// whichever of the three controls changed.
void JobSettingsQtDialog::update_threshold_enabled() {
  set_group_enabled(threshold_group_, choke_ && choke_->isChecked() && adaptive_choke_selected() && protect_light_ &&
                                          protect_light_->isChecked());
}

void JobSettingsQtDialog::apply_white_limit_enabled() {
  set_group_enabled(white_limit_group_, white_limit_ && white_limit_->isChecked());
  refresh_white_limit_info();
}

// Linear light is unavailable while the colour resampling item has data 1. This changes only
// whether the box can be used; on_accept still stores its check mark as it stands.
void JobSettingsQtDialog::update_linear_light_enabled() {
  set_widget_disabled(linear_light_.data(), combo_data_or(color_resampling_.data(), 0) == 1);
}

// Starts from working_.icc, so a value without a widget keeps its stored setting, and working_
// itself is not changed. Paths are trimmed before the comparison with the stored profile, so a
// stray space around the same path does not drop its channel map.
IccSettings JobSettingsQtDialog::read_icc_from_fields() const {
  IccSettings icc = working_.icc;
  if (icc_enabled_) icc.enabled = icc_enabled_->isChecked();
  if (input_rgb_) icc.input_rgb_profile = trimmed_copy(input_rgb_->text());
  if (input_cmyk_) icc.input_cmyk_profile = trimmed_copy(input_cmyk_->text());
  if (output_profile_) icc.output_profile = trimmed_copy(output_profile_->text());
  icc.intent = combo_data_or(intent_.data(), 1);
  if (bpc_) icc.use_bpc = bpc_->isChecked();
  // A map belongs to the profile it was made for.
  if (icc.output_profile != working_.icc.output_profile) icc.output_profile_extra_channel_map.clear();
  return icc;
}

// True only if a map would have something on both sides: a readable profile with more than 4
// channels, and at least one extra slot on the printer. A 4-channel CMYK profile fails the first
// test whatever the printer has.
bool JobSettingsQtDialog::can_map_extra_profile_channels(const IccSettings& icc) const {
  if (!icc.enabled || icc.output_profile.empty()) return false;
  OutputProfileInfo info;
  if (!read_output_profile_info(icc.output_profile, info, nullptr) || info.channel_count <= 4) return false;
  return !extra_channel_slots(working_.output_channel_map).empty();
}

void JobSettingsQtDialog::update_map_button_enabled() {
  if (map_button_) map_button_->setEnabled(can_map_extra_profile_channels(read_icc_from_fields()));
}

QString JobSettingsQtDialog::white_limit_info_text() const {
  const IccSettings icc = read_icc_from_fields();
  double tac = 0.0;
  if (icc.enabled && !icc.output_profile.empty() && read_output_profile_tac(icc.output_profile, tac, nullptr)) {
    return ui_text_bilingual(language_, "Color 100%: profile ", "100% цвета: профиль ") +
           QString::number(static_cast<long long>(std::llround(tac))) + QStringLiteral(" %");
  }
  const OutputChannelMap map =
      normalize_output_channel_map(effective_output_channel_map(working_.target(), working_.output_channel_map));
  const auto colours =
      std::count_if(map.begin(), map.end(), [](OutputChannelCode code) { return is_non_white_channel_code(code); });
  // At least one channel is counted, so a map without colour channels gives 100 % and not 0 %.
  return ui_text_bilingual(language_, "Color 100%: channels ", "100% цвета: каналы ") +
         QString::number(100 * std::max<long long>(1, colours)) + QStringLiteral(" %");
}

void JobSettingsQtDialog::refresh_white_limit_info() {
  if (white_limit_note_) white_limit_note_->setText(white_limit_info_text());
}

void JobSettingsQtDialog::browse_icc_profile(QLineEdit* edit) {
  if (edit == nullptr) return;
  const QString chosen = QFileDialog::getOpenFileName(
      this, ui_text_bilingual(language_, "Select ICC Profile", "Выбер ICC-профиля"), edit->text(),
      file_dialog_filters({gui::FileFilterKind::icc_profiles, gui::FileFilterKind::all_files}, language_));
  // A cancelled file dialog returns an empty string, and the path already in the field must then
  // stay.
  if (!chosen.isEmpty()) edit->setText(chosen);
}

// Changes nothing in icc except its extra channel map. With interactive false the messages are
// silent, but the mapping dialog still opens if a map is needed; that is how validation on OK asks
// for one.
bool JobSettingsQtDialog::edit_profile_extra_channel_map(IccSettings& icc, bool interactive) {
  const auto tell = [&](const QString& text, MessageKind kind) {
    if (interactive) show_message(this, windowTitle(), text, kind);
  };
  if (icc.output_profile.empty()) {
    tell(ui_text_bilingual(language_, "Select an output profile first.", "Сначала выберите выходной профиль."),
         kMessageWarning);
    return false;
  }
  OutputProfileInfo info;
  std::string error;
  if (!read_output_profile_info(icc.output_profile, info, &error)) {
    tell(to_qstring(error), kMessageWarning);
    // An unreadable profile stops the map button's request, but not the silent one made on OK,
    // which leaves the existing map as it is.
    return !interactive;
  }
  if (info.channel_count <= 4) {
    // With no extra profile channels a map has no meaning. It is emptied and reported as success,
    // so that the caller stores the empty map over an old one.
    icc.output_profile_extra_channel_map.clear();
    tell(ui_text_bilingual(language_, "Selected output profile has only CMYK output channels.",
                           "В выбранном профиле только CMYK-каналы."),
         kMessageInformation);
    return true;
  }
  if (extra_channel_slots(working_.output_channel_map).empty()) {
    icc.output_profile_extra_channel_map.clear();
    tell(ui_text_bilingual(language_,
                           "The current printer setup has no extra color channels. Extra profile channels will be "
                           "ignored and the profile will be used as CMYK.",
                           "В текущей настройке принтера нет доп. цветов. Доп. каналы профиля будут проигнорированы, "
                           "а профиль будет использован как CMYK."),
         kMessageInformation);
    return true;
  }
  ProfileExtraChannelMapQtDialog dialog(language_, info, working_.output_channel_map,
                                        icc.output_profile_extra_channel_map, this);
  // The map is copied only after the dialog is accepted, so Cancel leaves icc as it came in.
  if (!exec_fixed_dialog(dialog)) return false;
  icc.output_profile_extra_channel_map = dialog.channel_map();
  return true;
}

// Stores the profile path together with its map. read_icc_from_fields clears the map when the
// field's path differs from working_.icc, so storing the map alone would lose it at the next read.
// Other ICC edits stay in their widgets until OK.
void JobSettingsQtDialog::on_map_extra_channels() {
  IccSettings icc = read_icc_from_fields();
  if (!edit_profile_extra_channel_map(icc, true)) return;
  working_.icc.output_profile = icc.output_profile;
  working_.icc.output_profile_extra_channel_map = icc.output_profile_extra_channel_map;
}

// Decides whether OK may go on with this map. Disabled ICC, an empty path and an unreadable
// profile pass unchanged, and a map that cannot apply is cleared. A map that does not fit opens
// the mapping dialog, and cancelling that returns false, which keeps the settings dialog open.
bool JobSettingsQtDialog::validate_profile_extra_channel_map(IccSettings& icc) {
  if (!icc.enabled || icc.output_profile.empty()) return true;
  OutputProfileInfo info;
  if (!read_output_profile_info(icc.output_profile, info, nullptr)) return true;
  if (info.channel_count <= 4) {
    icc.output_profile_extra_channel_map.clear();
    return true;
  }
  const std::vector<ExtraChannelSlot> extra_slots = extra_channel_slots(working_.output_channel_map);
  if (extra_slots.empty()) {
    icc.output_profile_extra_channel_map.clear();
    return true;
  }
  const auto& map = icc.output_profile_extra_channel_map;
  // The map must have one entry per extra profile channel, each of them Off or a colour the
  // printer has now. If the printer was changed and lost an extra colour, an entry naming it no
  // longer fits. The size test is needed as well, because all_of is true for an empty map.
  const bool fits =
      static_cast<int>(map.size()) == profile_extra_channel_rows(info.channel_count) &&
      std::all_of(map.begin(), map.end(), [&](const std::string& token) {
        const OutputChannelCode code = parse_output_channel_assignment(token);
        return code == OutputChannelCode::Off ||
               std::any_of(extra_slots.begin(), extra_slots.end(), [code](const ExtraChannelSlot& s) { return s.code == code; });
      });
  if (fits) return true;
  return edit_profile_extra_channel_map(icc, false);
}

// Converting the display back would shift untouched values: 0.125 in is 3.175 mm, and a box with
// two decimals showing 3.18 mm would return about 0.1252 in. A field without a box also returns
// stored_in.
float JobSettingsQtDialog::read_length(const LengthField& field) const {
  if (!field.box || !field.edited) return field.stored_in;
  return static_cast<float>(inches_from_display_units(field.box->value(), units_));
}

// Everything is gathered in a candidate, and working_ is replaced only once all checks have
// passed. Each early return therefore leaves the dialog open with working_ unchanged.
void JobSettingsQtDialog::on_accept() {
  JobSettings candidate = working_;
  candidate.icc = read_icc_from_fields();
  if (!validate_profile_extra_channel_map(candidate.icc)) return;
  candidate.nesting_gap_in = read_length(gap_);
  candidate.sheet_width_in = read_length(sheet_width_);
  candidate.max_length_in = read_length(max_length_);
  candidate.sheet_margin_top_in = read_length(margin_top_);
  candidate.sheet_margin_left_in = read_length(margin_left_);
  candidate.sheet_margin_right_in = read_length(margin_right_);
  candidate.sheet_margin_bottom_in = read_length(margin_bottom_);
  candidate.sheet_placement_mode = static_cast<SheetPlacementMode>(combo_data_or(align_.data(), 1));
  if (candidate.sheet_width_in <= 0.0f || candidate.max_length_in <= 0.0f) {
    show_message(this, windowTitle(),
                 ui_text_bilingual(language_, "Sheet size must be positive.", "Размер листа должен быть положительным."),
                 kMessageWarning);
    return;
  }
  // Equality is refused too: a 12 in sheet with margins of 6 in and 6 in would leave no width to
  // print on.
  if (candidate.sheet_width_in <= candidate.sheet_margin_left_in + candidate.sheet_margin_right_in) {
    show_message(this, windowTitle(),
                 ui_text_bilingual(language_, "Left + right margins must be less than sheet width.",
                                   "Левое + правое поля должны быть меньше ширины."),
                 kMessageWarning);
    return;
  }
  // No field feeds this value, so accepting the dialog sets source coverage whatever mode the
  // settings came with.
  candidate.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  candidate.white_choke_enabled = choke_ ? choke_->isChecked() : false;
  candidate.white_choke_algorithm = static_cast<WhiteChokeAlgorithm>(combo_data_or(choke_mode_.data(), 3));
  candidate.white_choke_amount_px_at_300dpi = choke_level_to_px(choke_level_ ? choke_level_->value() : 0);
  candidate.white_choke_adaptive_min_width_dots = clamp_choke_level(min_width_ ? min_width_->value() : 3);
  candidate.white_choke_adaptive_protect_light_enabled = protect_light_ ? protect_light_->isChecked() : false;
  candidate.white_choke_adaptive_lightness_threshold =
      clamp_percent_or_85(lightness_threshold_ ? static_cast<float>(lightness_threshold_->value()) : 85.0f);
  candidate.white_ink_limit_enabled = white_limit_ ? white_limit_->isChecked() : false;
  candidate.total_ink_budget_pct = ink_budget_ ? static_cast<float>(ink_budget_->value()) : 50.0f;
  candidate.max_white_pct = max_white_ ? static_cast<float>(max_white_->value()) : 100.0f;
  candidate.min_white_pct = min_white_ ? static_cast<float>(min_white_->value()) : 60.0f;
  candidate.color_resampling_mode = static_cast<ResamplingMode>(combo_data_or(color_resampling_.data(), 0));
  candidate.white_resampling_mode = static_cast<ResamplingMode>(combo_data_or(white_resampling_.data(), 0));
  candidate.color_resampling_linear_light = linear_light_ ? linear_light_->isChecked() : false;
  // Normalizing comes last, so settings() hands out the normalized values and not the raw field
  // contents.
  working_ = normalize_job_settings(candidate);
  accept();
}

// Returns false, with result untouched, when there is no Qt application or the dialog is
// cancelled. True means only that it was accepted; for an override the caller must also look at
// result.apply.
bool run_job_settings_dialog(const JobSettingsDialogRequest& request, JobSettingsDialogResult& result) {
  if (qt_application() == nullptr) return false;
  JobSettingsQtDialog dialog(request);
  if (!exec_fixed_dialog(dialog)) return false;
  result.settings = dialog.settings();
  // Clears an override left in result by an earlier call, since the paths below set it only when
  // there is one to apply.
  result.override_fields.reset();
  if (request.mode == JobSettingsDialogMode::default_settings) {
    result.apply = true;
    return true;
  }
  result.apply = false;
  if (dialog.use_custom()) {
    JobSettingsOverride fields = make_job_settings_override(request.settings, result.settings);
    // Custom settings that produce no set override field leave apply false, the same outcome as
    // with the custom box off.
    if (job_settings_override_is_set(fields)) {
      result.apply = true;
      result.override_fields = std::move(fields);
    }
  }
  return true;
}

bool run_job_settings_dialog_for_window(NativeWindowHandle window, const JobSettingsDialogRequest& request,
                                        JobSettingsDialogResult& result) {
  // The lambda holds request and result by reference, so it is valid only until this function
  // returns.
  return run_over_native_window(window, [&] { return run_job_settings_dialog(request, result); });
}

}  // namespace qor::qtui
