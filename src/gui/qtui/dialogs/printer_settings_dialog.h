#pragma once

// The printer target (board and head), its print mode and which ink each
// channel slot of the print file carries, with the extra colour slots of a
// target that has them; and the texts of boards, heads and channels that the
// job settings dialogs show too.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "settings/job_settings.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;

namespace qor::qtui {

struct ExtraChannelSlot {
  OutputChannelCode code = OutputChannelCode::Off;
  int slot = 0;  // from 1
  friend bool operator==(const ExtraChannelSlot&, const ExtraChannelSlot&) = default;
};

QString device_board_display_text(int board);
QString print_head_display_text(int head);
QString channel_code_display_text(int code, UiLanguage language = UiLanguage::english);
// The first slot of each spot or fluorescent code, in slot order.
std::vector<ExtraChannelSlot> extra_channel_slots(const OutputChannelMap& map);
// "Orange (channel 6)".
QString extra_channel_caption(const ExtraChannelSlot& slot, UiLanguage language);

class PrinterSettingsQtDialog : public QDialog {
 public:
  explicit PrinterSettingsQtDialog(const PrinterSettingsDialogRequest& request);
  ~PrinterSettingsQtDialog() override;

  const JobSettings& settings() const { return settings_; }
  bool print_color_map_requested() const { return print_color_map_requested_; }

 private:
  void fill_board_combo();
  void fill_head_combo();
  void fill_resolution_combo();
  void fill_all_and_rebuild();
  void on_board_changed();
  void on_head_changed();
  void on_resolution_changed();
  // The new target's print mode and default layout, extras off.
  void retarget();
  void use_default_channels();
  void reset_channels_to_default();
  void apply_extra_channel_mode(bool show_extra);
  bool extra_channels_wanted() const;
  std::size_t default_channel_count() const;
  void rebuild_channel_grid();
  void commit_and_accept();

  UiLanguage language_;
  JobSettings settings_;
  bool updating_ = false;
  bool print_color_map_requested_ = false;
  QPointer<QComboBox> board_;
  QPointer<QComboBox> head_;
  QPointer<QComboBox> resolution_;
  QPointer<QCheckBox> extras_;
  QPointer<QGridLayout> grid_;
  QPointer<QPushButton> reset_;
  QPointer<QPushButton> print_map_;
  std::vector<QPointer<QComboBox>> slot_boxes_;
};

// Accepted: the dialog's settings with the mode resolved, the map made
// effective and the extras flag kept or derived from the map.
bool run_printer_settings_dialog(const PrinterSettingsDialogRequest& request, PrinterSettingsDialogResult& result);

}  // namespace qor::qtui
