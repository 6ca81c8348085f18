#pragma once

// What's New: the release notes of the running build, or why there are none.

#include "gui/qtui/dialogs/dialog_frame.h"

#include <QDialog>

#include <string>

namespace qor::qtui {

struct WhatsNewDialogModel {
  std::string title;
  std::string heading;  // empty: no heading label
  std::string body;     // plain text or HTML, as Qt detects it
  std::string close_text;
};

class WhatsNewQtDialog : public QDialog {
 public:
  explicit WhatsNewQtDialog(const WhatsNewDialogModel& model);
  ~WhatsNewQtDialog() override;
};

// True when closed with its Close button; false otherwise or without a
// QApplication.
bool run_whats_new_dialog(const WhatsNewDialogModel& model);

// The same over the native main window, which is out of use meanwhile.
bool run_whats_new_dialog_for_window(NativeWindowHandle window, const WhatsNewDialogModel& model);

}  // namespace qor::qtui
