#pragma once

// The one dark look of zelvo_gui: a proxy style over Qt's Fusion style, the
// palette and the style sheets, the program's name and icon, and access to
// the running QApplication.

#include <QIcon>
#include <QString>

class QApplication;

namespace qor::qtui {

// The owner of the program's one QApplication (gui/common/application_owner.h
// makes and frees it). The application keeps references to the argument count
// and vector for its whole life, so the record outlives what it created.
struct ApplicationOwner {
  ApplicationOwner() = default;
  ApplicationOwner(const ApplicationOwner&) = delete;
  ApplicationOwner& operator=(const ApplicationOwner&) = delete;

  int argc = 1;
  char argument_text[10] = "zelvo_gui";
  char* argv[2] = {argument_text, nullptr};
  QApplication* owned_application = nullptr;  // created by this owner
  QApplication* application = nullptr;  // created or adopted; null when none
  bool owns = false;
};

// Registers the program's resources (once per process), names the
// application "ZELVO", sets its window icon and applies the style.
void apply_application_identity(QApplication& app);

// Installs the Fusion-based style (the application owns it), the palette and
// the application style sheet.
void apply_application_style(QApplication& app);

// The compiled-in picture; the resource icons when it cannot be made.
QIcon application_icon();

// The running QApplication, or null when there is none or the application
// object is a plain QCoreApplication. Registers the resources once.
QApplication* qt_application();

// The owner's application; null without an owner or application.
QApplication* application_from_owner(const ApplicationOwner* owner);

// The application style sheet and the style sheet of every helper's message
// box: each one text with the rules in a fixed order.
const QString& application_style_sheet();
const QString& message_box_style_sheet();

// Numbers are written and read in the C locale whatever LC_ALL says; QApplication
// takes the environment's locale, so every program and test main calls this
// right after creating it.
void restore_c_numeric_locale();

}  // namespace qor::qtui
