#pragma once

// Which of the printer's extra colours receives each extra channel of an
// output profile (profile channels 5 to 8); CMYK stays as it is.

#include "color/icc_converter.h"
#include "gui/qtui/dialogs/printer_settings_dialog.h"

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

class QComboBox;

namespace qor::qtui {

class ProfileExtraChannelMapQtDialog : public QDialog {
 public:
  ProfileExtraChannelMapQtDialog(UiLanguage language, const OutputProfileInfo& profile,
                                 const OutputChannelMap& job_channel_map,
                                 const std::vector<std::string>& current_map, QWidget* parent);
  ~ProfileExtraChannelMapQtDialog() override;

  // One token per row ("Off" for a row whose combo is gone).
  std::vector<std::string> channel_map() const;

 private:
  UiLanguage language_;
  int channel_count_;
  std::vector<std::string> colorant_names_;
  bool names_from_profile_;
  std::vector<ExtraChannelSlot> slots_;
  std::vector<QPointer<QComboBox>> combos_;
};

// Rows the dialog shows for a profile: none below 5 channels, else
// min(channels - 4, 4).
int profile_extra_channel_rows(int channel_count);

}  // namespace qor::qtui
