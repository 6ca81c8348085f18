#pragma once

// One JobSettings: the default settings every job starts from, or the
// override of one file or nest row. The dialog edits a working copy and hands
// it back; its launchers decide what is saved.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "settings/job_settings.h"

#include <QDialog>
#include <QPointer>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qor::qtui {

class JobSettingsQtDialog : public QDialog {
 public:
  explicit JobSettingsQtDialog(const JobSettingsDialogRequest& request);
  ~JobSettingsQtDialog() override;

  const JobSettings& settings() const { return working_; }
  bool use_custom() const { return use_custom_; }

  // The mapping of the output profile's extra channels onto the printer's
  // extra colours; true when `icc` holds a map to keep (Cancel: false).
  bool edit_profile_extra_channel_map(IccSettings& icc, bool interactive);

 private:
  // A length box and the inches it was opened with: a box the operator did
  // not touch gives those inches back exactly, not their rounded display.
  struct LengthField {
    QPointer<QDoubleSpinBox> box;
    float stored_in = 0.0f;
    bool edited = false;
  };

  QWidget* build_printer_summary();
  QGroupBox* build_icc_group();
  QGroupBox* build_layout_group();
  QGroupBox* build_white_underbase_group();
  QLineEdit* add_profile_path_row(QFormLayout* form, const QString& label, const std::string& path);
  QDoubleSpinBox* make_length_spin_box(LengthField& field, float inches);
  QWidget* make_margin_cell(const QString& caption, LengthField& field, float inches, bool caption_last);
  void add_labelled_row(QFormLayout* form, const QString& label, QWidget* field, WidgetGroup& group,
                        WidgetGroup* second = nullptr);

  void refresh_printer_summary();
  void open_printer_settings();
  void on_map_extra_channels();
  void apply_use_custom(bool on);
  void apply_icc_enabled();
  void apply_choke_enabled();
  void update_adaptive_enabled();
  void update_threshold_enabled();
  void apply_white_limit_enabled();
  void update_linear_light_enabled();
  void update_map_button_enabled();
  bool can_map_extra_profile_channels(const IccSettings& icc) const;
  bool adaptive_choke_selected() const;
  IccSettings read_icc_from_fields() const;
  QString white_limit_info_text() const;
  void refresh_white_limit_info();
  bool validate_profile_extra_channel_map(IccSettings& icc);
  float read_length(const LengthField& field) const;
  void browse_icc_profile(QLineEdit* edit);
  void on_accept();

  JobSettingsDialogRequest request_;
  JobSettings working_;
  bool use_custom_ = true;
  UiLanguage language_;
  DisplayUnits units_;

  QPointer<QCheckBox> use_custom_box_;
  QPointer<QLabel> board_label_;
  QPointer<QLabel> head_label_;
  QPointer<QLabel> resolution_label_;
  QPointer<QLabel> channels_label_;
  QPointer<QPushButton> printer_button_;
  QPointer<QCheckBox> icc_enabled_;
  QPointer<QLineEdit> input_rgb_;
  QPointer<QLineEdit> input_cmyk_;
  QPointer<QLineEdit> output_profile_;
  QPointer<QPushButton> map_button_;
  QPointer<QComboBox> intent_;
  QPointer<QCheckBox> bpc_;
  LengthField gap_;
  LengthField sheet_width_;
  LengthField max_length_;
  LengthField margin_top_;
  LengthField margin_left_;
  LengthField margin_right_;
  LengthField margin_bottom_;
  QPointer<QComboBox> align_;
  QPointer<QCheckBox> choke_;
  QPointer<QComboBox> choke_mode_;
  QPointer<QSpinBox> choke_level_;
  QPointer<QSpinBox> min_width_;
  QPointer<QCheckBox> protect_light_;
  QPointer<QDoubleSpinBox> lightness_threshold_;
  QPointer<QCheckBox> white_limit_;
  QPointer<QDoubleSpinBox> ink_budget_;
  QPointer<QLabel> white_limit_note_;
  QPointer<QDoubleSpinBox> max_white_;
  QPointer<QDoubleSpinBox> min_white_;
  QPointer<QComboBox> color_resampling_;
  QPointer<QComboBox> white_resampling_;
  QPointer<QCheckBox> linear_light_;

  WidgetGroup override_group_;
  WidgetGroup icc_group_;
  WidgetGroup choke_group_;
  WidgetGroup adaptive_group_;
  WidgetGroup threshold_group_;
  WidgetGroup white_limit_group_;
};

bool run_job_settings_dialog(const JobSettingsDialogRequest& request, JobSettingsDialogResult& result);
bool run_job_settings_dialog_for_window(NativeWindowHandle window, const JobSettingsDialogRequest& request,
                                        JobSettingsDialogResult& result);

}  // namespace qor::qtui
