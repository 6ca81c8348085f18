/*
 * Implements the platform UI with Qt widgets: a message box, two choice dialogs, opening a folder
 * and asking a window to close. The methods that show or open something first construct an
 * ApplicationGuard, then check that an application exists and otherwise return their fallback.
 * Their dialogs are created after the guard and therefore destroyed before it, while the
 * QApplication is still alive. Closing for an update makes no application and only queues a
 * request on what exists.
 */
#include "gui/common/dialog_helpers.h"
#include "gui/common/platform_services.h"

#include "gui/common/application_owner.h"
#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <mutex>

namespace qor::gui::runtime {
namespace {

using qor::qtui::to_qstring;

constexpr const char* kChoiceDialogStyle =
    "QDialog {  background: #14171c;  color: #c8d0d8;}"
    "QLabel {  color: #c8d0d8;  background: transparent;}"
    "QPushButton {  background: #171b20;  border: 1px solid #2b323a;  border-radius: 4px;  color: #c8d0d8;  "
    "padding: 8px 18px;  text-align: left;}"
    "QPushButton:hover {  background: #242a31;  border: 1px solid #3f7fd6;}"
    "QPushButton:pressed {  background: #171b20;}"
    "QPushButton:default {  border: 1px solid #3f7fd6;}";

// One option of the choice dialog; a click stores its value and accepts.
void add_choice_button(QDialog* dialog, QVBoxLayout* layout, const QString& label, bool is_default, int value,
                       int* chosen) {
  auto* button = new QPushButton(label, dialog);
  button->setToolTip(label);
  button->setEnabled(true);
  const int label_width = QFontMetrics(button->font()).horizontalAdvance(label);
  button->setMinimumHeight(42);
  // The 64 extra pixels leave room around the text, and 360 is the floor: a label 250 wide gives
  // 360, one 400 wide gives 464.
  button->setMinimumWidth(std::max(360, label_width + 64));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (is_default) {
    button->setDefault(true);
    button->setAutoDefault(true);
  } else {
    // Push buttons in a dialog are auto-default unless told otherwise, and would take over the
    // default role when focused.
    button->setAutoDefault(false);
  }
  // The lambda keeps the pointer, so the variable behind `chosen` must live as long as the dialog
  // can be clicked. The value is stored before accept() ends the dialog.
  QObject::connect(button, &QPushButton::clicked, dialog, [dialog, chosen, value] {
    *chosen = value;
    dialog->accept();
  });
  layout->addWidget(button);
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
TemporaryApplicationHook& hook_slot() {
  static TemporaryApplicationHook hook;
  return hook;
}

// Each dialog may come before the program has made its QApplication (the
// first-run migration asks that early): then one is made for this call alone
// and deleted again on return. An existing application is used and left alone.
class ApplicationGuard {
 public:
  ApplicationGuard() {
    // With an application already there, owner_ stays as it was constructed and the hook is not
    // called.
    if (qor::qtui::qt_application() != nullptr) return;
    qor::qtui::create_application_owner(owner_);
    QApplication* app = qor::qtui::application_from_owner(owner_.get());
    TemporaryApplicationHook hook;
    {
      std::lock_guard<std::mutex> lock(hook_mutex());
      // The hook is copied under the lock and called after its release, so a hook that calls
      // set_temporary_application_hook() does not deadlock.
      hook = hook_slot();
    }
    if (app != nullptr && hook) hook(*app);
  }
  ApplicationGuard(const ApplicationGuard&) = delete;
  ApplicationGuard& operator=(const ApplicationGuard&) = delete;

 private:
  qor::qtui::ApplicationOwnerHandle owner_;
};

class QtPlatformUi final : public PlatformUi {
 public:
  void show_message_box(const PlatformMessageBoxRequest& request) override;
  int choose_old_folder_action(const OldFolderChoiceRequest& request) override;
  int show_choice_dialog(const PlatformChoiceRequest& request) override;
  PlatformFolderResult open_folder(const std::string& folder) override;
  void close_for_update(NativeWindowHandle window) override;
};

}  // namespace

void set_temporary_application_hook(TemporaryApplicationHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void QtPlatformUi::show_message_box(const PlatformMessageBoxRequest& request) {
  const ApplicationGuard guard;
  // The guard may have failed to get an application, and no widget can be created without one.
  if (qor::qtui::qt_application() == nullptr) return;
  // Kinds 1 to 3 pass through; any other number, such as 0 or 7, becomes information.
  const int kind = (request.kind >= 1 && request.kind <= 3) ? request.kind : qor::qtui::kMessageInformation;
  qor::qtui::show_message(qor::qtui::find_native_widget(request.window), to_qstring(request.title),
                          to_qstring(request.message), kind);
}

int QtPlatformUi::choose_old_folder_action(const OldFolderChoiceRequest& request) {
  const ApplicationGuard guard;
  if (qor::qtui::qt_application() == nullptr) return request.default_choice;
  // This id makes the matching button the default and is also the answer when the box is closed
  // without a click.
  const std::string default_id = old_folder_choice_id(request.default_choice);
  // The clicked button's id goes on to old_folder_choice_from_id(), so these strings must stay in
  // step with that function.
  std::vector<qor::qtui::ChoiceButton> buttons = {
      {"open_old_folder", to_qstring(request.open_text), false},
      {"delete_old_folder", to_qstring(request.delete_text), false},
      {"keep_old_folder", to_qstring(request.keep_text), request.default_choice == 2},
      {"do_not_remind", to_qstring(request.do_not_remind_text), false},
  };
  const std::string text =
      request.message.empty() ? request.details : request.message + "\n\n" + request.details;
  const std::string answer = qor::qtui::show_styled_choice_box(
      qor::qtui::find_native_widget(request.window), to_qstring(request.title), to_qstring(text),
      qor::qtui::kMessageInformation, buttons, default_id);
  return old_folder_choice_from_id(answer);
}

int QtPlatformUi::show_choice_dialog(const PlatformChoiceRequest& request) {
  const ApplicationGuard guard;
  if (qor::qtui::qt_application() == nullptr) return 2;
  // The answers are 0 for the first option, 1 for the second and 2 for cancel; 2 is also the
  // answer without an application.
  int chosen = 2;
  QDialog dialog(qor::qtui::find_native_widget(request.window));
  dialog.setModal(true);
  dialog.setWindowTitle(to_qstring(request.title));
  qor::qtui::prepare_dialog_window(&dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(24, 22, 24, 22);
  layout->setSpacing(12);
  auto* label = new QLabel(to_qstring(request.message), &dialog);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setMinimumWidth(520);
  label->setMaximumWidth(760);
  layout->addWidget(label);
  if (request.show_first) add_choice_button(&dialog, layout, to_qstring(request.first_option), true, 0, &chosen);
  if (request.show_second) {
    // The second option is the default only when the first is not shown, so two buttons never
    // compete for it.
    add_choice_button(&dialog, layout, to_qstring(request.second_option), !request.show_first, 1, &chosen);
  }
  const QString cancel = request.cancel_text.empty() ? QStringLiteral("Cancel") : to_qstring(request.cancel_text);
  add_choice_button(&dialog, layout, cancel, false, 2, &chosen);
  dialog.setStyleSheet(QString::fromLatin1(kChoiceDialogStyle));
  // The window flags are already set here; changing them after the native window exists could
  // replace that window and lose the hint.
  qor::qtui::apply_dark_title_bar(&dialog);
  // Sizing comes last because the size hint depends on the buttons, the texts and the style
  // sheet's padding.
  qor::qtui::fit_dialog_to_size_hint(&dialog);
  // The cancel button accepts too, with `chosen` at 2, so it gives the same answer as Escape or
  // the close button.
  if (dialog.exec() == QDialog::Accepted) return chosen;
  return 2;
}

PlatformFolderResult QtPlatformUi::open_folder(const std::string& folder) {
  const ApplicationGuard guard;
  if (qor::qtui::qt_application() == nullptr) return {false, "Qt application is not available."};
  // fromLocalFile() reads the text as a path, not as a URL, so a '#' or '%' in a folder name stays
  // part of the name.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(folder)))) return {false, "Qt could not open folder."};
  return {true, ""};
}

void QtPlatformUi::close_for_update(NativeWindowHandle window) {
  if (QWidget* widget = qor::qtui::find_native_widget(window); widget != nullptr) {
    // The queued call runs from the event loop after this method has returned. It goes through
    // close(), so the window still gets its close event.
    QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
  } else if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr) {
    // Without a matching widget the whole application is asked to quit, also through the event
    // loop.
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

PlatformUi& qt_platform_ui() {
  static QtPlatformUi ui;
  return ui;
}

}  // namespace qor::gui::runtime
