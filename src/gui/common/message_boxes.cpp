#include "gui/common/message_boxes.h"

#include "gui/common/application_style.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qor::qtui {
namespace {

xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The window managers and compositors that follow GTK's hint draw the
// window's frame in their dark variant; the others ignore it.
void set_dark_theme_variant(WId window) {
  const auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;  // not on X11 (offscreen, Wayland)
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t variant = intern_atom(connection, "_GTK_THEME_VARIANT");
  const xcb_atom_t utf8 = intern_atom(connection, "UTF8_STRING");
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  static constexpr char kDark[] = "dark";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), variant, utf8, 8,
                      sizeof kDark - 1, kDark);
  xcb_flush(connection);
}

QMessageBox::Icon icon_of(MessageKind kind) {
  switch (kind) {
    case kMessageWarning:
      return QMessageBox::Warning;
    case kMessageError:
      return QMessageBox::Critical;
    case kMessageQuestion:
      return QMessageBox::Question;
    default:
      return QMessageBox::Information;
  }
}

// QMessageBox ignores Escape and the close button when it finds no escape
// button among action buttons, and with one button it clicks that one. A
// choice box closed either way answers with no choice clicked.
class ChoiceMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Cancel)) {
      reject();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};

}  // namespace

void apply_dark_title_bar(QWidget* widget) {
  if (widget == nullptr) return;
  // winId() creates the native window when it does not exist yet.
  const WId window = widget->winId();
  if (window == 0) return;
  set_dark_theme_variant(window);
}

void style_message_box(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  box.setStyleSheet(message_box_style_sheet());
  apply_dark_title_bar(&box);
}

void show_message(QWidget* parent, const QString& title, const QString& text, MessageKind kind) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(icon_of(kind));
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  style_message_box(box);
  box.exec();
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool default_yes) {
  QMessageBox box(parent);
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(QMessageBox::Question);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
  style_message_box(box);
  box.exec();
  // Escape or the close button leave clickedButton() at the escape button
  // (No), or null; only a click of Yes counts.
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

std::string show_styled_choice_box(QWidget* parent, const QString& title, const QString& text, MessageKind kind,
                                   const std::vector<ChoiceButton>& choices, const std::string& default_id) {
  if (choices.empty()) return default_id;
  ChoiceMessageBox box(parent);
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(icon_of(kind));
  std::vector<std::pair<QAbstractButton*, const std::string*>> buttons;
  QPushButton* default_button = nullptr;
  for (const auto& choice : choices) {
    QPushButton* button = box.addButton(choice.label, QMessageBox::ActionRole);
    buttons.emplace_back(button, &choice.id);
    if (choice.is_default || choice.id == default_id) default_button = button;
  }
  if (default_button != nullptr) box.setDefaultButton(default_button);
  style_message_box(box);
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, id] : buttons) {
    if (button == clicked) return *id;
  }
  return default_id;
}

}  // namespace qor::qtui
