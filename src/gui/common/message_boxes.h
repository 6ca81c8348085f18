#pragma once

// Styled message, question and choice boxes. Every box the program shows
// goes through these, so that all of them look alike and show their text as
// plain text. They assume a running QApplication.

#include <QString>

#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace qor::qtui {

// The icon of a box: 0 information, 1 warning, 2 error, 3 question; any
// other value shows the information icon.
using MessageKind = int;
inline constexpr MessageKind kMessageInformation = 0;
inline constexpr MessageKind kMessageWarning = 1;
inline constexpr MessageKind kMessageError = 2;
inline constexpr MessageKind kMessageQuestion = 3;

struct ChoiceButton {
  std::string id;  // returned when the button is clicked
  QString label;
  bool is_default = false;
};

// Asks for the widget's native window (creating it when there is none) for
// its dark title bar. On X11 the window managers draw the title bar: the
// window gets GTK's dark-variant hint (_GTK_THEME_VARIANT "dark"), which
// those that follow it honour; elsewhere nothing is set.
void apply_dark_title_bar(QWidget* widget);

// Plain text, the message-box style sheet and the dark title bar.
void style_message_box(QMessageBox& box);

// A modal box with the kind's icon and one OK button; returns when closed.
void show_message(QWidget* parent, const QString& title, const QString& text, MessageKind kind);

// A modal question with Yes and No; true only when closed with Yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool default_yes);

// A modal box with one button per choice, in order. The default button is the
// last choice marked is_default or whose id is default_id. Returns the clicked
// choice's id, or default_id when no choice was clicked; an empty list shows
// nothing and returns default_id.
std::string show_styled_choice_box(QWidget* parent, const QString& title, const QString& text, MessageKind kind,
                                   const std::vector<ChoiceButton>& choices, const std::string& default_id);

}  // namespace qor::qtui
