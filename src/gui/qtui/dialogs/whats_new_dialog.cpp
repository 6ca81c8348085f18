/*
 * Builds a modal window from a ready-made model: an optional heading, a text view that takes the
 * spare height, and a close button. The run functions put the dialog on the stack, so it lives for
 * just one modal run, and the native-window variant wraps that same run.
 */
#include "gui/qtui/dialogs/whats_new_dialog.h"

#include "gui/common/application_style.h"
#include "gui/qtui/dialogs/release_notes_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace qor::qtui {

WhatsNewQtDialog::WhatsNewQtDialog(const WhatsNewDialogModel& model) {
  prepare_dialog_window(this);
  setWindowTitle(to_qstring(model.title));
  setModal(true);
  setMinimumSize(680, 460);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);
  if (!model.heading.empty()) {
    QLabel* heading = make_heading_label(to_qstring(model.heading), this);
    heading->setObjectName("whatsNewHeading");
    main->addWidget(heading);
  }
  QTextEdit* body = make_release_notes_view(this);
  body->setObjectName("whatsNewBody");
  body->setText(to_qstring(model.body));
  body->setMinimumHeight(300);
  main->addWidget(body, 1);

  add_close_button_box(this, main, to_qstring(model.close_text))->setObjectName("whatsNewCloseButton");
}

WhatsNewQtDialog::~WhatsNewQtDialog() = default;

bool run_whats_new_dialog(const WhatsNewDialogModel& model) {
  // Widgets cannot be constructed without a QApplication, so this test has to come before the
  // dialog is created.
  if (qt_application() == nullptr) return false;
  WhatsNewQtDialog dialog(model);
  return exec_fixed_dialog(dialog);
}

bool run_whats_new_dialog_for_window(NativeWindowHandle window, const WhatsNewDialogModel& model) {
  return run_over_native_window(window, [&] { return run_whats_new_dialog(model); });
}

}  // namespace qor::qtui
