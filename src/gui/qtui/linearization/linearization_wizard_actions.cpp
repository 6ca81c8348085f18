// What the wizard's pages and buttons do: the file pages of the print steps,
// the print, the analysis pages over the draft and final panels, save,
// reset, the apply highlight and the apply itself.

#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/linearization/linearization_wizard_dialog.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/message_boxes.h"
#include "gui/text/ui_text.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QListWidgetItem>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <set>

namespace qor::qtui {
namespace {

// How often step 4 polls its panel: the apply highlight can lag behind a new correction by up to a
// quarter of a second.
constexpr int kApplyTimerMs = 250;

// Lets repaints through during a print but holds back clicks and keys, so that no button handler
// can start in the middle of one.
void process_events_without_input() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

// Takes the English source text: the status is translated, while the log line stays English in
// whatever language the window runs. Either callback may be empty.
void LinearizationWizardQtDialog::report(const char* english) {
  if (callbacks_.set_status) callbacks_.set_status(ui_translate_source_text(english, language_));
  if (callbacks_.append_log) callbacks_.append_log(std::string("[INFO] ") + english);
}

// Fills the emptied page for step 0 or 2. Row n of the list is entry n of the session's file
// vector; remove_selected_files relies on that order.
void LinearizationWizardQtDialog::build_file_page() {
  if (page_ == nullptr || page_layout_ == nullptr) return;
  const bool draft = session.step == 0;
  const std::vector<std::string>& files = draft ? session.draft_source_files : session.final_source_files;
  auto* heading = new QLabel(text(draft ? "Draft input files" : "Final input files"), page_);
  QFont font = heading->font();
  font.setWeight(QFont::Bold);
  heading->setFont(font);
  page_layout_->addWidget(heading);

  auto* list = new QListWidget(page_);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Shows between two and six rows: no files or one give 2 rows and 60 pixels, four give 108, ten
  // stop at 6 rows and 156 and the list scrolls.
  const int rows = std::clamp(static_cast<int>(std::max<std::size_t>(files.size(), 1)), 2, 6);
  list->setFixedHeight(rows * 24 + 12);
  if (files.empty()) {
    auto* item = new QListWidgetItem(text("No input files selected."), list);
    // Without flags the placeholder cannot be selected, so it can never enable the Remove button.
    item->setFlags(Qt::NoItemFlags);
  } else {
    for (const std::string& path : files) list->addItem(to_qstring(path));
  }
  // Follows the same rule as refresh_buttons, so that a selection change needs no full refresh.
  connect(list, &QListWidget::itemSelectionChanged, this, [this] {
    if (remove_button_ != nullptr && file_list_ != nullptr)
      remove_button_->setEnabled(!busy_ && !file_list_->selectedItems().isEmpty());
  });
  file_list_ = list;
  page_layout_->addWidget(list);
}

// The panels work on the dialog's own copies of the settings, not on the session's. Those copies
// reach the session through save_analysis, so leaving a step without saving changes nothing there.
void LinearizationWizardQtDialog::build_analysis_page() {
  if (page_ == nullptr || page_layout_ == nullptr) return;
  QWidget* panel = nullptr;
  if (session.step == 1) {
    panel = make_draft_linearization_panel(draft_working_settings_, page_, language_, session.job_settings);
  } else {
    // The final analysis compares against the settings the final targets were printed with, where
    // these are recorded, since the working settings may have changed afterwards.
    const RipSettings& baseline = session.final_printed ? session.final_print_settings : session.working_settings;
    panel = make_linearization_panel(final_working_settings_, baseline, page_, language_);
  }
  analysis_panel_ = panel;
  page_layout_->addWidget(panel, 1);
  if (session.step == 3) {
    stop_apply_timer();
    // The timer belongs to the dialog and not to the page, so deleting the page does not end it;
    // clear_page has to stop it.
    auto* timer = new QTimer(this);
    timer->setInterval(kApplyTimerMs);
    connect(timer, &QTimer::timeout, this, [this] { refresh_primary_action(); });
    timer->start();
    apply_timer_ = timer;
  }
  refresh_primary_action();
}

// Deletes the timer at once, so no further tick can look at a panel that is about to go. Calling
// it without a timer does nothing.
void LinearizationWizardQtDialog::stop_apply_timer() {
  if (apply_timer_ == nullptr) return;
  apply_timer_->stop();
  delete apply_timer_.data();
  apply_timer_.clear();
}

// Highlights the apply button when the open panel holds a correction or the session can already be
// committed. This is only a hint: the button can be pressed without it, and apply_final_result
// makes the real check.
void LinearizationWizardQtDialog::refresh_primary_action() {
  if (apply_button_ == nullptr) return;
  const bool ready = session.step == 3 && ((analysis_panel_ != nullptr &&
                                            linearization_panel_has_correction(analysis_panel_.data())) ||
                                           session.can_commit());
  // The old state is read before the property is overwritten, so that the timer's calls, four a
  // second, restyle the button only on a change.
  const bool was = apply_button_->property("primaryAction").toBool();
  if (ready) {
    apply_button_->setProperty("primaryAction", true);
    apply_button_->setToolTip(text("Final LUT/correction is ready. Apply it to system settings."));
  } else {
    // Setting an invalid QVariant removes a dynamic property, which then reads as false above.
    apply_button_->setProperty("primaryAction", QVariant());
    apply_button_->setToolTip(text("Import final measurement data or use an existing final correction before applying."));
  }
  // A style sheet rule that depends on a property is evaluated again only when the widget is
  // polished anew.
  if (was != ready) {
    apply_button_->style()->unpolish(apply_button_);
    apply_button_->style()->polish(apply_button_);
    apply_button_->update();
  }
}

void LinearizationWizardQtDialog::select_files() {
  if (!callbacks_.choose_files) return;
  const QString title = text(session.step == 0 ? "Select files for Draft Print" : "Select files for Final Print");
  std::vector<std::string> chosen;
  if (!callbacks_.choose_files(title.toStdU16String(), chosen)) return;
  std::vector<std::string>& files = session.step == 0 ? session.draft_source_files : session.final_source_files;
  // Skips paths already listed, compared as exact strings. Added paths count at once: with a
  // listed, choosing a, b, b leaves a, b.
  for (std::string& path : chosen) {
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
  }
  error_text.clear();
  rebuild_step(true);
}

void LinearizationWizardQtDialog::remove_selected_files() {
  if ((session.step != 0 && session.step != 2) || file_list_ == nullptr) return;
  std::vector<std::string>& files = session.step == 0 ? session.draft_source_files : session.final_source_files;
  // Sorted from the highest row down, so that an erase does not shift the rows still to come. For
  // rows 1 and 3 the order is 3, then 1; the other way round, the second erase would hit the old
  // row 4.
  std::set<int, std::greater<>> rows;
  for (QListWidgetItem* item : file_list_->selectedItems()) {
    const int row = file_list_->row(item);
    if (row >= 0 && static_cast<std::size_t>(row) < files.size()) rows.insert(row);
  }
  if (rows.empty()) return;
  for (int row : rows) files.erase(files.begin() + row);
  error_text.clear();
  rebuild_step(true);
}

void LinearizationWizardQtDialog::print_current_step() {
  if (!callbacks_.rip_targets) return;
  const bool draft = session.step == 0;
  // Copies, so the callback works on fixed input while events are processed during the print.
  const std::vector<std::string> inputs = draft ? session.draft_source_files : session.final_source_files;
  const QString title = text("Linearization Wizard");
  if (inputs.empty()) {
    show_message(this, title, text("Select one or more files first."), kMessageInformation);
    return;
  }
  const RipSettings settings = draft ? session.draft_print_settings : session.working_settings;
  error_text.clear();
  // The order matters: the flag and the text are set, rebuild_step disables the buttons and shows
  // the text, and the event call paints both before the callback takes over the thread. The page
  // itself is kept.
  busy_ = true;
  progress_text_ = draft ? "Ripping draft linearization... Preparing output."
                         : "Ripping final linearization... Preparing output.";
  rebuild_step(false);
  process_events_without_input();
  const QPointer<LinearizationWizardQtDialog> self(this);
  // Writes straight to the label, as a full rebuild for each line would be needless. An empty line
  // leaves the last text standing.
  const auto progress = [this, self](const std::string& line) {
    if (line.empty() || self == nullptr) return;
    progress_text_ = to_qstring(line);
    if (status_label_ != nullptr) status_label_->setText(progress_text_);
    process_events_without_input();
  };
  std::vector<std::string> outputs;
  std::string message;
  std::string error;
  const bool ok = callbacks_.rip_targets(inputs, settings, session.job_settings, draft ? "_wiz_draft" : "_wiz_final",
                                          progress, outputs, message, error);
  // Both are cleared before any rebuild below; otherwise the buttons would stay disabled and the
  // progress line would hide the step's summary.
  busy_ = false;
  progress_text_.clear();
  // A failed print leaves the files recorded in the session as they were.
  if (!ok) {
    error_text = error.empty() ? text("Wizard print failed.") : to_qstring(error);
    show_message(this, title, error_text, kMessageError);
    rebuild_step(true);
    return;
  }
  if (draft)
    session.set_draft_print_files(std::move(outputs));
  else
    session.set_final_print_files(std::move(outputs));
  report(draft ? "Linearization wizard: draft print complete." : "Linearization wizard: final print complete.");
  error_text.clear();
  rebuild_step(true);
  // Comes after the rebuild, so the window behind the box already shows the new state. The
  // callback's own message takes the place of the standard text.
  show_message(this, title,
               !message.empty() ? to_qstring(message)
               : draft ? text("RIP files are complete.\n\nAfter printing and scanning these charts in i1Profiler, go "
                              "to Step 2 and load the measurement results.")
                       : text("RIP files are complete.\n\nAfter printing and scanning these charts in i1Profiler, go "
                              "to Step 4 and load the measurement results."),
               kMessageInformation);
}

// The panel first applies its input to the working copy, and only if that succeeds does the
// session accept it. On false the session is unchanged. Callers that rebuild the page themselves
// pass false for `rebuild_page`.
bool LinearizationWizardQtDialog::save_analysis(bool rebuild_page) {
  if (session.step == 1) {
    if (analysis_panel_ == nullptr || !apply_draft_linearization_panel(analysis_panel_.data())) return false;
    session.accept_draft_settings(draft_working_settings_);
    // The final analysis starts again from the newly accepted draft; values left from an earlier
    // visit to step 4 are replaced.
    final_working_settings_ = session.working_settings;
    report("Linearization wizard: draft analyze saved.");
  } else if (session.step == 3) {
    if (analysis_panel_ == nullptr || !apply_linearization_panel(analysis_panel_.data())) return false;
    session.accept_final_settings(final_working_settings_);
    report("Linearization wizard: final analyze saved.");
  } else {
    return false;
  }
  error_text.clear();
  if (rebuild_page) rebuild_step(true);
  return true;
}

// Goes back to the settings the draft was printed with. Only the working copy is reset: a draft
// already accepted stays in the session until the next save.
void LinearizationWizardQtDialog::reset_analysis() {
  draft_working_settings_ = session.draft_print_settings;
  error_text.clear();
  report("Linearization wizard: draft analysis reset.");
  rebuild_step(true);
}

void LinearizationWizardQtDialog::apply_final_result() {
  const QString title = text("Linearization Wizard");
  // Saves the open panel first, so the operator can press Apply without a separate save. If the
  // panel refuses, nothing is applied.
  if (session.step == 3 && !save_analysis(false)) return;
  if (!session.can_commit()) {
    show_message(this, title, text("Wizard result is incomplete. Run draft analyze and final analyze first."),
                 kMessageWarning);
    return;
  }
  if (!ask_yes_no(this, title,
                  text("Apply final wizard result to system settings now?\n\nCurrent system settings stay untouched "
                       "until you confirm this step."),
                  false))
    return;
  // The callback may commit the session (step 4) and still fail to save: put
  // the session back, so that the operator can press Apply again.
  const std::int32_t step = session.step;
  const bool committed = session.committed;
  const RipSettings result = session.working_settings;
  std::string error;
  // A missing callback counts as a failure with an empty `error`, which brings up the general
  // message below.
  const bool ok = callbacks_.apply_to_system && callbacks_.apply_to_system(session, error);
  if (ok) {
    report("Linearization wizard: final result applied to system.");
    show_message(this, title, text("Linearization wizard completed and applied."), kMessageInformation);
    // Ends exec() with Accepted, the one result that run_linearization_wizard reports as true.
    accept();
    return;
  }
  session.step = step;
  session.committed = committed;
  session.working_settings = result;
  error_text = error.empty() ? text("Could not apply wizard result to system settings.") : to_qstring(error);
  show_message(this, title, error_text, kMessageError);
  rebuild_step(true);
}

}  // namespace qor::qtui
