#pragma once

// The printable size of one file of the preparation list, in the operator's
// unit, with the file's aspect ratio kept while either side is edited.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/runtime/settings_dialog_door.h"

#include <QDialog>
#include <QPointer>

class QDoubleSpinBox;

namespace qor::qtui {

using EditSizeRequest = gui::runtime::EditSizeDialogRequest;
using EditSizeResult = gui::runtime::EditSizeDialogAnswer;

class EditSizeQtDialog : public QDialog {
 public:
  explicit EditSizeQtDialog(const EditSizeRequest& request);
  ~EditSizeQtDialog() override;

  // The answer of an accepted dialog: the request's own inches when neither
  // side was touched, else both boxes converted.
  EditSizeResult accepted_size() const;

 private:
  QDoubleSpinBox* make_size_spin_box(double inches);
  void follow(bool width_changed, double value);
  void validate_and_accept();

  EditSizeRequest request_;
  QPointer<QDoubleSpinBox> width_;
  QPointer<QDoubleSpinBox> height_;
  double height_per_width_ = 0.0;
  double width_per_height_ = 0.0;
  bool syncing_ = false;
  bool width_edited_ = false;
  bool height_edited_ = false;
};

// False only without a QApplication (`result` untouched); otherwise true,
// with `result` not accepted, 0, 0 after a cancel.
bool run_edit_size_dialog(const EditSizeRequest& request, EditSizeResult& result);

// The result starts not accepted with the request's size. Without a dialog
// the debugger line is written and the answer is false; otherwise the
// dialog's accepted flag. The main window stays as it is: the dialog's
// modality already keeps input from it.
bool run_edit_size_dialog_for_window(NativeWindowHandle window, const EditSizeRequest& request,
                                     EditSizeResult& result);

}  // namespace qor::qtui
