/*
 * Edits where output goes: to files, with an optional custom folder, or to a TCP host and port
 * with its sending options. The constructor builds both pages, connects the signals, measures the
 * pages and then calls sync_fields, which from then on runs at each change of target or of a check
 * box that affects the display. OK leads to validate_and_accept, which checks the values that
 * apply reads from the widgets and closes the dialog only if they pass. The run functions call
 * apply again after acceptance to fill the caller's result.
 */
#include "gui/qtui/dialogs/output_dialog.h"

#include "core/ascii_text.h"
#include "core/display_units.h"
#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"
#include "gui/text/ui_text_id.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace qor::qtui {
namespace {

// Both spacings are used twice, in the layouts and in the page heights measured at the end of the
// constructor. Changing a layout without its constant would make the two pages differ in height.
constexpr int kOutputSectionSpacing = 14;
constexpr int kOutputFormRowSpacing = 10;

// Ports 1 and 65535 are kept, while 0 or 70000 becomes 9100.
int port_or_default(int port) { return port >= 1 && port <= 65535 ? port : 9100; }

}  // namespace

// Ignores ASCII case and turns anything other than tcp into file: "TCP" gives "tcp", and an
// unknown word gives "file".
std::string canonical_output_target(const std::string& token) {
  const std::string lower = to_lower_ascii(token);
  return lower == "tcp" ? "tcp" : "file";
}

// The order matters towards the end: signals are connected once the widgets exist and hold their
// opening values, so filling them triggers no sync, and the heights are taken while both pages are
// still unhidden.
OutputQtDialog::OutputQtDialog(const OutputDialogValues& values, UiLanguage language)
    : language_(language), initial_(values) {
  prepare_dialog_window(this);
  setWindowTitle(ui_text_qstring(UiTextId::OutputDialogCaption, language_));
  setModal(true);
  setMinimumWidth(620);
  const auto text = [this](UiTextId id) { return ui_text_qstring(id, language_); };

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(kOutputSectionSpacing);
  auto* form = new QFormLayout();
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(kOutputFormRowSpacing);

  target_ = new QComboBox(this);
  target_->addItem(text(UiTextId::OutputTargetFile), QStringLiteral("file"));
  target_->addItem(text(UiTextId::OutputTargetTcpPort), QStringLiteral("tcp"));
  // Index 1 is the tcp row only because file is added first; keep this in step with the order of
  // the two items above.
  target_->setCurrentIndex(canonical_output_target(values.output_target) == "tcp" ? 1 : 0);
  form->addRow(text(UiTextId::OutputTargetLabel), target_);

  tcp_panel_ = new QWidget(this);
  auto* tcp = new QVBoxLayout(tcp_panel_);
  tcp->setContentsMargins(0, 0, 0, 0);
  tcp->setSpacing(8);
  auto* endpoint_row = new QWidget(tcp_panel_);
  auto* endpoint = new QHBoxLayout(endpoint_row);
  endpoint->setContentsMargins(0, 0, 0, 0);
  endpoint->addWidget(new QLabel(text(UiTextId::OutputTcpHostLabel), endpoint_row));
  host_ = new QLineEdit(to_qstring(values.output_tcp_host), endpoint_row);
  endpoint->addWidget(host_, 1);
  endpoint->addWidget(new QLabel(text(UiTextId::OutputTcpPortLabel), endpoint_row));
  port_ = new QSpinBox(endpoint_row);
  // The range must be set before the value. A new spin box stops at 99, so a port such as 9100
  // would be cut down to 99.
  port_->setRange(1, 65535);
  port_->setValue(port_or_default(values.output_tcp_port));
  endpoint->addWidget(port_);
  tcp->addWidget(endpoint_row);
  // Adds a check box to the TCP panel and returns it, so the order of the calls below is the order
  // on screen.
  const auto add_check = [&](UiTextId id, bool on) {
    auto* box = new QCheckBox(text(id), tcp_panel_);
    box->setChecked(on);
    tcp->addWidget(box);
    return box;
  };
  auto_send_ = add_check(UiTextId::OutputTcpAutoSend, values.output_tcp_auto_send);
  delete_after_send_ = add_check(UiTextId::OutputTcpDeleteAfterSend, values.output_tcp_delete_after_send);
  safe_speed_ = add_check(UiTextId::OutputTcpSafeTransferSpeed, values.output_tcp_safe_transfer_speed);
  printexp_ = add_check(UiTextId::OutputTcpPrintExpDiagnostics, values.output_tcp_printexp_diagnostics_enabled);
  auto* printexp_row = new QHBoxLayout();
  printexp_label_ = new QLabel(text(UiTextId::OutputTcpPrintExpFolderLabel), tcp_panel_);
  printexp_folder_ = new QLineEdit(to_qstring(values.output_tcp_printexp_folder), tcp_panel_);
  printexp_browse_ = new QPushButton(text(UiTextId::OutputBrowseButton), tcp_panel_);
  printexp_row->addWidget(printexp_label_);
  printexp_row->addWidget(printexp_folder_, 1);
  printexp_row->addWidget(printexp_browse_);
  tcp->addLayout(printexp_row);
  // The label, the edit and the button are kept as one group so that sync_fields can enable or
  // disable them together.
  printexp_group_ = {printexp_label_.data(), printexp_folder_.data(), printexp_browse_.data()};
  form->addRow(QString(), tcp_panel_);
  main->addLayout(form);

  custom_container_ = new QWidget(this);
  auto* custom = new QVBoxLayout(custom_container_);
  custom->setContentsMargins(0, 0, 0, 0);
  custom->setSpacing(14);
  custom_ = new QCheckBox(text(UiTextId::OutputUseCustom), custom_container_);
  custom_->setChecked(values.custom_output_folder_enabled);
  custom->addWidget(custom_);
  auto* folder_row = new QHBoxLayout();
  folder_label_ = new QLabel(text(UiTextId::OutputFolderLabel), custom_container_);
  folder_ = new QLineEdit(to_qstring(values.custom_output_folder_path), custom_container_);
  folder_browse_ = new QPushButton(text(UiTextId::OutputBrowseButton), custom_container_);
  folder_row->addWidget(folder_label_);
  folder_row->addWidget(folder_, 1);
  folder_row->addWidget(folder_browse_);
  custom->addLayout(folder_row);
  custom_group_ = {folder_label_.data(), folder_.data(), folder_browse_.data()};
  main->addWidget(custom_container_);

  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setContentsMargins(10, 8, 10, 8);
  main->addWidget(status_);
  // The shorter target's page leaves its spare height above the buttons.
  page_spacer_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  // The layout takes ownership of the spacer. A spacer is no QObject, so page_spacer_ cannot be
  // cleared automatically and is valid only as long as the layout is.
  main->addSpacerItem(page_spacer_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->button(QDialogButtonBox::Ok)->setText(text(UiTextId::CommonOk));
  buttons->button(QDialogButtonBox::Cancel)->setText(text(UiTextId::CommonCancel));
  main->addWidget(buttons);

  connect(target_, &QComboBox::currentIndexChanged, this, [this] { sync_fields(); });
  // The safe speed box is left out because neither the status text nor any enabled state depends
  // on it.
  for (QCheckBox* box : {auto_send_.data(), delete_after_send_.data(), printexp_.data(), custom_.data()}) {
    connect(box, &QCheckBox::toggled, this, [this] { sync_fields(); });
  }
  connect(folder_browse_, &QPushButton::clicked, this, [this] { browse_output_folder(); });
  connect(printexp_browse_, &QPushButton::clicked, this, [this] { browse_printexp_folder(); });
  // OK is not connected to accept directly, so input that fails a check leaves the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { validate_and_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Each page's height with all its rows, measured before either is hidden.
  ensurePolished();
  // Each height includes the gap that belongs to its page: the form's row spacing for the TCP
  // panel, the section spacing for the folder block.
  tcp_page_height_ = tcp_panel_->sizeHint().height() + kOutputFormRowSpacing;
  file_page_height_ = custom_container_->sizeHint().height() + kOutputSectionSpacing;
  sync_fields();
}

OutputQtDialog::~OutputQtDialog() = default;

// Derives visibility, enabled states, spare height and status text from the current widget states.
// It changes no selection and no check mark, so it cannot set itself off again and may be called
// at any time.
void OutputQtDialog::sync_fields() {
  const bool tcp_on = target_ && canonical_output_target(target_->currentData().toString().toStdString()) == "tcp";
  // Custom is off under tcp even when its box is checked. The check mark itself is kept and counts
  // again when the operator switches back to file.
  const bool custom_on = !tcp_on && custom_ && custom_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(tcp_panel_.data()), static_cast<QWidget*>(auto_send_.data()),
                     static_cast<QWidget*>(delete_after_send_.data()), static_cast<QWidget*>(safe_speed_.data()),
                     static_cast<QWidget*>(printexp_.data())}) {
    if (w != nullptr) w->setVisible(tcp_on);
  }
  if (custom_container_) custom_container_->setVisible(!tcp_on);
  if (custom_) custom_->setEnabled(!tcp_on);
  set_group_enabled(custom_group_, custom_on);
  // The folder row needs both the tcp target and the diagnostics box; unchecking the box greys the
  // row out but keeps its text.
  set_group_enabled(printexp_group_, tcp_on && printexp_ && printexp_->isChecked());
  // The shorter target's page is made up by the spacer, so the dialog opens
  // at one height whichever target was shown last and does not jump when the
  // operator switches.
  if (page_spacer_ != nullptr) {
    // With a TCP page of 260 and a file page of 90, the spacer is 0 under tcp, since 90 - 260 is
    // negative, and 170 under file. Both targets then take up 260.
    page_spacer_->changeSize(0, std::max(0, tcp_on ? file_page_height_ - tcp_page_height_
                                                   : tcp_page_height_ - file_page_height_),
                             QSizePolicy::Minimum, QSizePolicy::Expanding);
    // A layout does not notice a changed spacer by itself and would go on using its cached sizes.
    if (layout() != nullptr) layout()->invalidate();
  }
  // Comes after the visibility and spacer changes, so the refit works with the rows as they will
  // be shown.
  refit_shown_dialog_height(*this);
  if (!status_) return;
  const auto text = [this](UiTextId id) { return ui_text_qstring(id, language_); };
  if (tcp_on) {
    const bool auto_send = auto_send_ && auto_send_->isChecked();
    const bool remove = delete_after_send_ && delete_after_send_->isChecked();
    // Auto send picks the pair and delete after send picks the text within it: auto send on with
    // delete off gives OutputTcpStatusAutoKeep.
    status_->setText(text(auto_send ? (remove ? UiTextId::OutputTcpStatusAutoDelete : UiTextId::OutputTcpStatusAutoKeep)
                                    : (remove ? UiTextId::OutputTcpStatusManualDelete
                                              : UiTextId::OutputTcpStatusManualKeep)));
  } else {
    status_->setText(text(custom_on ? UiTextId::OutputStatusCustomEnabled : UiTextId::OutputStatusCustomDisabled));
  }
}

// Reads both pages whichever one is visible, so the settings of the target not chosen are returned
// too. A widget that is gone yields the default of a fresh OutputDialogValues, or an empty string
// for the two folder paths, and not the value the dialog opened with.
OutputDialogValues OutputQtDialog::apply() const {
  const OutputDialogValues defaults;
  OutputDialogValues v;
  v.output_target = target_ ? canonical_output_target(target_->currentData().toString().toStdString())
                            : defaults.output_target;
  v.output_tcp_host = host_ ? trimmed_copy(host_->text()) : defaults.output_tcp_host;
  v.output_tcp_port = port_ ? port_->value() : defaults.output_tcp_port;
  v.output_tcp_auto_send = auto_send_ ? auto_send_->isChecked() : defaults.output_tcp_auto_send;
  v.output_tcp_delete_after_send =
      delete_after_send_ ? delete_after_send_->isChecked() : defaults.output_tcp_delete_after_send;
  v.output_tcp_safe_transfer_speed = safe_speed_ ? safe_speed_->isChecked() : defaults.output_tcp_safe_transfer_speed;
  v.output_tcp_printexp_diagnostics_enabled =
      printexp_ ? printexp_->isChecked() : defaults.output_tcp_printexp_diagnostics_enabled;
  v.output_tcp_printexp_folder = printexp_folder_ ? trimmed_copy(printexp_folder_->text()) : std::string();
  v.custom_output_folder_enabled = custom_ ? custom_->isChecked() : defaults.custom_output_folder_enabled;
  v.custom_output_folder_path = folder_ ? trimmed_copy(folder_->text()) : std::string();
  // No widget here edits the units, so they are passed through from the opening values; otherwise
  // the result would carry the default units.
  v.display_units = initial_.display_units;
  return v;
}

// Stops at the first failed check, so the operator sees one message at a time. The port needs no
// check because the spin box cannot leave 1 to 65535.
void OutputQtDialog::validate_and_accept() {
  // The texts come trimmed from apply, so a host or folder made only of spaces counts as empty
  // below.
  const OutputDialogValues v = apply();
  const auto refuse = [this](UiTextId status, UiTextId message) {
    // The reason stays in the status line after the message box closes, until the next sync_fields
    // writes the usual text. Typing in an edit does not trigger that.
    if (status_) status_->setText(ui_text_qstring(status, language_));
    show_message(this, ui_text_qstring(UiTextId::OutputDialogCaption, language_), ui_text_qstring(message, language_),
                 kMessageWarning);
  };
  if (v.output_target == "tcp" && v.output_tcp_host.empty()) {
    refuse(UiTextId::OutputTcpStatusHostEmpty, UiTextId::OutputTcpErrorEnterHostPort);
    return;
  }
  if (v.output_target == "tcp" && v.output_tcp_printexp_diagnostics_enabled && v.output_tcp_printexp_folder.empty()) {
    refuse(UiTextId::OutputTcpStatusPrintExpFolderEmpty, UiTextId::OutputTcpErrorSelectPrintExpFolder);
    return;
  }
  if (v.custom_output_folder_enabled && v.custom_output_folder_path.empty()) {
    refuse(UiTextId::OutputStatusFolderEmpty, UiTextId::OutputErrorSelectFolder);
    return;
  }
  accept();
}

void OutputQtDialog::browse_output_folder() { browse_into(folder_, UiTextId::OutputBrowseDialogTitle); }

void OutputQtDialog::browse_printexp_folder() {
  browse_into(printexp_folder_, UiTextId::OutputPrintExpBrowseDialogTitle);
}

void OutputQtDialog::browse_into(QLineEdit* edit, UiTextId caption) {
  if (edit == nullptr) return;
  // The folder picker runs its own event loop, during which the edit could be destroyed. The guard
  // turns null in that case, whereas the raw pointer would dangle.
  const QPointer<QLineEdit> guard(edit);
  const QString chosen = QFileDialog::getExistingDirectory(this, ui_text_qstring(caption, language_), edit->text(),
                                                           QFileDialog::ShowDirsOnly);
  // A cancelled picker returns an empty string, and the edit then keeps its text.
  if (!chosen.isEmpty() && guard) guard->setText(chosen);
}

// The result is assigned only after OK; on any false return out is left as the caller had it.
bool run_output_dialog(const OutputDialogValues& values, UiLanguage language, OutputDialogValues& out) {
  if (qt_application() == nullptr) return false;
  OutputQtDialog dialog(values, language);
  if (!exec_fixed_dialog(dialog)) return false;
  out = dialog.apply();
  return true;
}

bool run_output_dialog_for_window(NativeWindowHandle window, const OutputDialogValues& values, UiLanguage language,
                                  OutputDialogValues& out) {
  // Sets out before anything can fail, so unlike run_output_dialog this variant hands back the
  // opening values when the dialog is cancelled or cannot run.
  out = values;
  return run_over_native_window(window, [&] { return run_output_dialog(values, language, out); });
}

}  // namespace qor::qtui
