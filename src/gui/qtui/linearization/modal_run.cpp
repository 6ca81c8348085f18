/*
 * Runs a dialog from the caller's factory and reduces the outcome to a number; the dialog is built
 * and destroyed inside the parent's guarded run.
 */
#include "gui/qtui/linearization/modal_run.h"

#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_frame.h"

namespace qor::qtui {

int run_modal_over_native_window(NativeWindowHandle parent, const std::function<std::unique_ptr<QDialog>()>& make) {
  if (qt_application() == nullptr) return 2;
  const bool accepted = run_over_native_window(parent, [&] {
    const std::unique_ptr<QDialog> dialog = make();
    apply_dark_title_bar(dialog.get());
    return dialog->exec() == QDialog::Accepted;
  });
  return accepted ? 0 : 1;
}

}  // namespace qor::qtui
