/*
 * Builds the update window once and then fills it through refresh(), which asks the view_model
 * callback for a new snapshot. Check now warns on failure and refreshes whatever the outcome.
 * Update now accepts the dialog on success, and otherwise warns and refreshes so the operator can
 * try again or close. The close button rejects, so run_update_dialog can tell a started update
 * from a plain close. The callbacks run directly in the click handlers and hold up the dialog
 * until they return.
 */
#include "gui/qtui/dialogs/update_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/release_notes_view.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <utility>

namespace qor::qtui {
namespace {

// Row order is shared by four places: these labels, the object names below, fields_ and the texts
// array in refresh(). A row added or moved in one must be changed in all of them, or a value
// appears under the wrong label.
constexpr UiTextId kRowLabels[] = {UiTextId::UpdateLabelServer,        UiTextId::UpdateLabelCurrentVersion,
                                   UiTextId::UpdateLabelCurrentBuild,  UiTextId::UpdateLabelLatestVersion,
                                   UiTextId::UpdateLabelLatestBuild,   UiTextId::UpdateLabelPolicy};
constexpr const char* kRowNames[] = {"updateServerEdit",        "updateCurrentVersionEdit", "updateCurrentBuildEdit",
                                     "updateLatestVersionEdit", "updateLatestBuildEdit",    "updatePolicyEdit"};

}  // namespace

QLineEdit* make_read_only_line_edit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  return edit;
}

UpdateQtDialog::UpdateQtDialog(const UpdateDialogCallbacks& callbacks) : callbacks_(callbacks) {
  // Asked once, before any text is set. Without the callback the texts stay English, and refresh()
  // does not translate the captions again.
  if (callbacks_.language) language_ = callbacks_.language();
  prepare_dialog_window(this);
  setWindowTitle(ui_text_qstring(UiTextId::UpdateDialogCaption, language_));
  setModal(true);
  setMinimumWidth(760);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);

  auto* form = new QFormLayout();
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(8);
  main->addLayout(form);
  for (std::size_t row = 0; row < fields_.size(); ++row) {
    auto* label = new QLabel(ui_text_qstring(kRowLabels[row], language_), this);
    QLineEdit* edit = make_read_only_line_edit(this);
    edit->setObjectName(kRowNames[row]);
    // The label is a separate widget, so its text is also given to the edit as the name that
    // assistive tools announce.
    edit->setAccessibleName(label->text());
    form->addRow(label, edit);
    fields_[row] = edit;
    if (row == 0) {
      // The server stays filled for diagnostics but is not shown.
      label->hide();
      edit->hide();
    }
  }

  main->addWidget(new QLabel(ui_text_qstring(UiTextId::UpdateLabelDetails, language_), this));
  details_ = new QLabel(this);
  details_->setObjectName("updateDetailsLabel");
  details_->setWordWrap(true);
  details_->setFrameShape(QFrame::StyledPanel);
  details_->setContentsMargins(10, 8, 10, 8);
  main->addWidget(details_);

  notes_caption_ = new QLabel(ui_text_qstring(UiTextId::UpdateLabelReleaseNotes, language_), this);
  notes_caption_->setObjectName("updateReleaseNotesCaption");
  main->addWidget(notes_caption_);
  notes_ = make_release_notes_view(this);
  notes_->setObjectName("updateReleaseNotes");
  notes_->setMinimumHeight(180);
  main->addWidget(notes_, 1);

  auto* row = new QHBoxLayout();
  check_button_ = new QPushButton(ui_text_qstring(UiTextId::UpdateButtonCheckNow, language_), this);
  check_button_->setObjectName("updateCheckNowButton");
  update_button_ = new QPushButton(ui_text_qstring(UiTextId::UpdateButtonUpdateNow, language_), this);
  update_button_->setObjectName("updateNowButton");
  close_button_ = new QPushButton(ui_text_qstring(UiTextId::UpdateButtonClose, language_), this);
  close_button_->setObjectName("updateCloseButton");
  row->addWidget(check_button_);
  row->addStretch();
  row->addWidget(update_button_);
  row->addWidget(close_button_);
  main->addLayout(row);

  connect(check_button_, &QPushButton::clicked, this, [this] { check_now(); });
  connect(update_button_, &QPushButton::clicked, this, [this] { update_now(); });
  connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);
  // Comes last because refresh() skips widgets that do not exist yet; called earlier, it would
  // leave them blank.
  refresh();
}

UpdateQtDialog::~UpdateQtDialog() = default;

void UpdateQtDialog::refresh() {
  if (!callbacks_.view_model) return;
  const gui::runtime::UpdateDialogViewModel model = callbacks_.view_model();
  // Points into the local model, so the array is valid only within this call. Its order must match
  // fields_, as both are indexed by row.
  const std::string* texts[] = {&model.server,      &model.current_version, &model.current_build,
                                &model.latest_version, &model.latest_build, &model.policy};
  for (std::size_t row = 0; row < fields_.size(); ++row) {
    if (fields_[row]) fields_[row]->setText(to_qstring(*texts[row]));
  }
  if (details_) details_->setText(to_qstring(model.details));
  if (notes_) {
    notes_->setText(to_qstring(model.release_notes));
    // Notes and their caption are shown only while an update is available; the text is set either
    // way.
    notes_->setVisible(model.update_available);
  }
  if (notes_caption_) notes_caption_->setVisible(model.update_available);
  if (update_button_) update_button_->setEnabled(model.can_update_now);
}

void UpdateQtDialog::warn(const std::string& error) {
  // A callback may fail without giving a reason; no empty message box is shown then.
  if (error.empty()) return;
  show_message(this, ui_text_qstring(UiTextId::UpdateDialogMessageCaption, language_), to_qstring(error),
               kMessageWarning);
}

void UpdateQtDialog::check_now() {
  if (!callbacks_.check_now) return;
  std::string error;
  // The warning comes first, and the fields are redrawn after it, even when the check failed.
  if (!callbacks_.check_now(&error)) warn(error);
  refresh();
}

void UpdateQtDialog::update_now() {
  if (!callbacks_.update_now) return;
  std::string error;
  if (callbacks_.update_now(&error)) {
    // Set before accept(), because run_update_dialog reads it once the dialog has ended.
    update_started_ = true;
    accept();
    return;
  }
  warn(error);
  // The dialog stays open after a failed start, with the button state taken anew from the view
  // model.
  refresh();
}

bool run_update_dialog(const UpdateDialogCallbacks& callbacks) {
  if (qt_application() == nullptr) return false;
  UpdateQtDialog dialog(callbacks);
  // Both must hold: the dialog ended as accepted, and that was due to a started update.
  return exec_fixed_dialog(dialog) && dialog.update_started();
}

bool run_update_dialog_for_window(NativeWindowHandle window, const UpdateDialogCallbacks& callbacks) {
  return run_over_native_window(window, [&] { return run_update_dialog(callbacks); });
}

}  // namespace qor::qtui
