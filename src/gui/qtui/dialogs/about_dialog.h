#pragma once

// The About box: logo, product name, the build's version, build id and
// channel, a tagline and the fixed notices, in the operator's language. It
// changes nothing.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/text/ui_language.h"

#include <QDialog>

#include <string>

namespace qor::qtui {

struct AboutDialogContent {
  std::string title;
  std::string product_name;
  std::string version_line;
  std::string build_line;
  std::string channel_line;
  std::string tagline;
  std::string notice;
  std::string close_text;
};

// The texts of the running build in `language` (system resolved): "Version: ",
// "Build ID: ", "Channel: " + channel + " | Language: " + the language's own
// name, the four notice paragraphs joined by line feeds.
AboutDialogContent about_dialog_content(UiLanguage language);

class AboutQtDialog : public QDialog {
 public:
  explicit AboutQtDialog(const AboutDialogContent& content);
  ~AboutQtDialog() override;
};

// Shows the box modally and returns when it is closed; nothing without a
// QApplication.
void run_about_dialog(const AboutDialogContent& content);

// The About box of the running build in `language`: 0 once it was shown and
// closed, 1 when no box could be shown (no QApplication), so that a caller
// never reports a box nobody saw.
int show_about_dialog(UiLanguage language = UiLanguage::system);

}  // namespace qor::qtui
