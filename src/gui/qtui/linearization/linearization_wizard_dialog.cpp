/*
 * Runs a modal wizard of four steps: print draft targets, analyze them, print final targets,
 * analyze those and apply the result. The session's step number drives the window: the moves
 * between steps check what has been printed and saved, set the number and call rebuild_step, which
 * derives titles, page, status line and buttons from it. The controls are created once, while the
 * page in the middle is deleted and built anew for each step. Small question dialogs let the
 * operator go on past unfinished work or stay. The page contents and the button actions are member
 * functions defined elsewhere in the class.
 */
#include "gui/qtui/linearization/linearization_wizard_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/dialog_helpers.h"
#include "gui/common/message_boxes.h"
#include "gui/text/ui_text.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QStyle>
#include <QVBoxLayout>

namespace qor::qtui {
namespace {

// Qt's default maximum widget size; setting it lifts a limit set earlier.
constexpr int kMaxSize = 16777215;

// This table and the two below are indexed by the session's step, which counts from 0 while the
// captions count from 1. Their entries must stay in the same order.
const char* const kStepTitles[] = {"Step 1/4: Draft Print", "Step 2/4: Draft Analyze", "Step 3/4: Final Print",
                                   "Step 4/4: Final Analyze"};
const char* const kStepButtons[] = {"Step 1: Draft Print", "Step 2: Draft Analyze", "Step 3: Final Print",
                                    "Step 4: Final Analyze"};
const char* const kStepDescriptions[] = {
    "Select source files and print the draft targets with limits 100%, gamma 1.0, ICC disabled.",
    "Import measured X-Rite data, review the draft correction, then save it before final print.",
    "Select source files and print final targets using the draft-analyzed correction.",
    "Import measured X-Rite data, review the final correction, then apply the result to system settings."};

// Steps 0 and 2 show a file list in a low window, steps 1 and 3 an analysis panel in a large one.
bool is_print_step(std::int32_t step) { return step == 0 || step == 2; }

QString translated(const std::string& english, UiLanguage language) {
  return to_qstring(ui_translate_source_text(english, language));
}

// A widget is hidden, detached and deleted at once; a nested layout is
// emptied the same way first.
void delete_layout_item(QLayoutItem* item) {
  // takeAt hands the item to the caller, and deleting a widget's item does not delete the widget,
  // so both are deleted here.
  if (QWidget* widget = item->widget()) {
    widget->hide();
    widget->setParent(nullptr);
    delete widget;
  } else if (QLayout* layout = item->layout()) {
    while (QLayoutItem* child = layout->takeAt(0)) delete_layout_item(child);
  }
  // For a nested layout the item is the layout itself, so this frees it too, after its children.
  delete item;
}

QPushButton* make_button(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // one of them.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// Replaces the first placeholder after translating, so a translation may put the number anywhere.
// With 3, "Draft print complete: {count} file(s)." becomes "Draft print complete: 3 file(s)."; a
// text without the placeholder stays as it is.
QString translate_with_count(const char* english, std::size_t count, UiLanguage language) {
  QString text = translated(english, language);
  const int at = text.indexOf("{count}");
  if (at >= 0) text.replace(at, 7, QString::number(count));
  return text;
}

// Reads only what the session records, so unsaved input in a panel still counts as not complete. A
// step outside 0 to 3 gives an empty text, and rebuild_step then starts the status line without a
// summary.
QString wizard_step_summary(const LinearizationWizardSession& session, UiLanguage language) {
  switch (session.step) {
    case 0:
      return session.draft_output_files.empty()
                 ? translated("Draft print is not complete.", language)
                 : translate_with_count("Draft print complete: {count} file(s).", session.draft_output_files.size(),
                                        language);
    case 1:
      return translated(session.draft_accepted ? "Draft analyze saved." : "Draft analyze is not complete.", language);
    case 2:
      return session.final_output_files.empty()
                 ? translated("Final print is not complete.", language)
                 : translate_with_count("Final print complete: {count} file(s).", session.final_output_files.size(),
                                        language);
    case 3:
      return translated(session.can_commit() ? "Final analyze saved. Ready to apply to system settings."
                                             : "Final analyze is not complete.",
                        language);
    default:
      return {};
  }
}

namespace {

// Builds the frame and returns an empty button row through `row`, whose leading stretch pushes the
// caller's buttons to the right. The dialog goes on to run_question, which deletes it.
QDialog* make_question(QWidget* parent, const QString& title, const QString& text, int text_width,
                       QHBoxLayout*& row) {
  auto* dialog = new QDialog(parent);
  prepare_dialog_window(dialog);
  dialog->setWindowTitle(title);
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(14);
  auto* label = new QLabel(text, dialog);
  label->setWordWrap(true);
  label->setMinimumWidth(text_width);
  layout->addWidget(label);
  row = new QHBoxLayout();
  row->addStretch(1);
  layout->addLayout(row);
  return dialog;
}

// Takes ownership of the dialog. Sizing waits until here because the caller has added its buttons
// by now, and the result is kept before the dialog and its children are deleted.
int run_question(QDialog* dialog) {
  dialog->adjustSize();
  apply_dark_title_bar(dialog);
  const int result = dialog->exec();
  delete dialog;
  return result;
}

}  // namespace

bool ask_two_choice_question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                             const QString& reject) {
  QHBoxLayout* row = nullptr;
  QDialog* dialog = make_question(parent, title, text, 440, row);
  QPushButton* no = make_button(reject, dialog);
  QPushButton* yes = make_button(accept, dialog);
  // Enter picks the refusing answer; Escape or closing the window also returns false.
  no->setDefault(true);
  row->addWidget(no);
  row->addWidget(yes);
  QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
  return run_question(dialog) == QDialog::Accepted;
}

UnsavedDraftChoice ask_unsaved_draft_choice(QWidget* parent, const QString& title, const QString& text,
                                            UiLanguage language) {
  QHBoxLayout* row = nullptr;
  QDialog* dialog = make_question(parent, title, text, 520, row);
  // Shared between the click handlers and this function, because the value is read after
  // run_question has deleted the dialog together with its handlers.
  auto choice = std::make_shared<UnsavedDraftChoice>(UnsavedDraftChoice::stay);
  const auto add = [&](const char* caption, UnsavedDraftChoice value, bool accepts) {
    QPushButton* button = make_button(ui_text_bilingual(language, caption, nullptr), dialog);
    row->addWidget(button);
    // The choice is stored before accept() or reject() ends exec(), so it is in place when the
    // result is read.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, choice, value, accepts] {
      *choice = value;
      accepts ? dialog->accept() : dialog->reject();
    });
    return button;
  };
  add("Stay here", UnsavedDraftChoice::stay, false);
  add("Continue without saving", UnsavedDraftChoice::continue_without_saving, true);
  add("Save and continue", UnsavedDraftChoice::save_and_continue, true)->setDefault(true);
  // Closed any other way: stay.
  return run_question(dialog) == QDialog::Accepted ? *choice : UnsavedDraftChoice::stay;
}

// The working copies are read from the member `session`, as `session_in` has been moved from by
// then; `session` therefore has to be declared before them. build_ui must come before
// rebuild_step, which fills the widgets it creates.
LinearizationWizardQtDialog::LinearizationWizardQtDialog(LinearizationWizardSession session_in,
                                                         LinearizationWizardCallbacks callbacks, UiLanguage language,
                                                         QWidget* parent)
    : QDialog(parent),
      session(std::move(session_in)),
      callbacks_(std::move(callbacks)),
      language_(language),
      draft_working_settings_(session.draft_print_settings),
      final_working_settings_(session.working_settings) {
  prepare_dialog_window(this);
  setWindowTitle(text("Linearization Wizard"));
  setModal(true);
  build_ui();
  rebuild_step(true);
}

// Ends the polling while the members its handler reads still exist. As a child of the dialog, the
// timer would otherwise live until the QObject base is destroyed.
LinearizationWizardQtDialog::~LinearizationWizardQtDialog() { stop_apply_timer(); }

QString LinearizationWizardQtDialog::text(const char* english) const {
  return ui_text_bilingual(language_, english, nullptr);
}

// Creates the lasting controls and connects them. Texts that depend on the step stay empty here,
// and visibility is left alone; rebuild_step sets both.
void LinearizationWizardQtDialog::build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(8);
  const auto fixed_label = [&](const QString& caption, bool bold) {
    auto* label = new QLabel(caption, this);
    // Labels keep their own height, so spare height goes to the page, which is added with stretch
    // 1.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (bold) {
      QFont font = label->font();
      font.setWeight(QFont::Bold);
      label->setFont(font);
    }
    layout->addWidget(label);
    return label;
  };
  QLabel* heading = fixed_label(text("Linearization Wizard"), true);
  QFont heading_font = heading->font();
  heading_font.setPointSizeF(heading_font.pointSizeF() + 4);
  heading->setFont(heading_font);
  title_label_ = fixed_label({}, true);
  description_label_ = fixed_label({}, false);
  description_label_->setWordWrap(true);

  page_ = new QWidget(this);
  // Only a starting value: set_compact_page replaces the policy at every rebuild.
  page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  page_layout_ = new QVBoxLayout(page_);
  page_layout_->setContentsMargins(0, 0, 0, 0);
  page_layout_->setSpacing(10);
  layout->addWidget(page_, 1);

  status_label_ = fixed_label({}, false);
  status_label_->setWordWrap(true);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setContentsMargins(10, 8, 10, 8);

  auto* actions = new QHBoxLayout();
  select_button_ = make_button(text("Select files..."), this);
  remove_button_ = make_button(text("Remove selected"), this);
  print_button_ = make_button(text("Print draft"), this);
  save_button_ = make_button(text("Save draft correction -> Step 3"), this);
  reset_button_ = make_button(text("Reset draft analysis"), this);
  apply_button_ = make_button(text("Apply to system"), this);
  apply_button_->setMinimumHeight(34);
  apply_button_->setMinimumWidth(360);
  // The apply button is left out of this group: it follows the stretch and so stands alone at the
  // right edge.
  for (QPushButton* button : {select_button_.data(), remove_button_.data(), print_button_.data(),
                              save_button_.data(), reset_button_.data()})
    actions->addWidget(button);
  actions->addStretch(1);
  actions->addWidget(apply_button_);
  layout->addLayout(actions);

  build_step_buttons(layout);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  next_button_ = make_button(text("Next >>"), this);
  close_button_ = make_button(text("Close"), this);
  for (QPushButton* button : {next_button_.data(), close_button_.data()}) {
    button->setMinimumWidth(128);
    bottom->addWidget(button);
  }
  layout->addLayout(bottom);

  connect(select_button_, &QPushButton::clicked, this, [this] { select_files(); });
  connect(remove_button_, &QPushButton::clicked, this, [this] { remove_selected_files(); });
  connect(print_button_, &QPushButton::clicked, this, [this] { print_current_step(); });
  connect(save_button_, &QPushButton::clicked, this, [this] { save_and_show_final_print(); });
  connect(reset_button_, &QPushButton::clicked, this, [this] { reset_analysis(); });
  connect(apply_button_, &QPushButton::clicked, this, [this] { apply_final_result(); });
  connect(next_button_, &QPushButton::clicked, this, [this] { next_step(); });
  // Closing rejects the dialog, so the caller is told that nothing was applied.
  connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);

  resize(960, 340);
  apply_dark_title_bar(this);
}

// A click toggles a checkable button before go_to_step decides on the move. The check mark may
// therefore be wrong for a moment, and rebuild_step sets it back to the session's step even when
// the move is refused.
void LinearizationWizardQtDialog::build_step_buttons(QVBoxLayout* layout) {
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  for (int i = 0; i < 4; ++i) {
    QPushButton* button = make_button(text(kStepButtons[i]), this);
    button->setCheckable(true);
    button->setObjectName("wizardStepButton");
    button->setMinimumHeight(34);
    row->addWidget(button, 1);
    connect(button, &QPushButton::clicked, this, [this, i] { go_to_step(i); });
    step_buttons_[static_cast<std::size_t>(i)] = button;
  }
  layout->addLayout(row);
}

// Returns the first widget in the page's layout, passing over spacers and nested layouts: the
// heading label on a file page, the panel on an analysis page. Null on an empty page.
QPointer<QWidget> LinearizationWizardQtDialog::current_page_widget() const {
  if (page_layout_ == nullptr) return nullptr;
  for (int i = 0; i < page_layout_->count(); ++i) {
    if (QWidget* widget = page_layout_->itemAt(i)->widget()) return widget;
  }
  return nullptr;
}

// Print steps hold the page to at most 150 pixels in height; analysis steps let it grow. Every
// limit is set on each call, because those of the previous step would otherwise remain.
void LinearizationWizardQtDialog::set_compact_page(bool compact) {
  if (page_ == nullptr) return;
  page_->setMinimumSize(0, 0);
  page_->setMaximumWidth(kMaxSize);
  if (compact) {
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    page_->setMaximumHeight(150);
  } else {
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    page_->setMaximumHeight(kMaxSize);
  }
  // Drops the cached size hints, so that the next activation counts with the new limits.
  if (layout() != nullptr) layout()->invalidate();
}

// The timer stops first, since its handler asks the panel for its state; then the pointers are
// dropped, and only then are the widgets deleted.
void LinearizationWizardQtDialog::clear_page() {
  stop_apply_timer();
  analysis_panel_.clear();
  file_list_.clear();
  if (page_layout_ == nullptr) return;
  while (QLayoutItem* item = page_layout_->takeAt(0)) delete_layout_item(item);
}

// Brings the whole window in line with the session. With `rebuild_page` false the page survives
// with its unsaved panel input or file selection, as refused moves and a running print need; with
// true it is deleted and built from the session.
void LinearizationWizardQtDialog::rebuild_step(bool rebuild_page) {
  const std::int32_t s = session.step;
  for (int i = 0; i < 4; ++i) {
    QPushButton* button = step_buttons_[static_cast<std::size_t>(i)];
    if (button == nullptr) continue;
    // Moving the check mark here must not send signals as if the operator had toggled the button.
    const QSignalBlocker block(button);
    button->setChecked(i == s);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
  }
  // Guards the table lookups: a step outside 0 to 3 gets the general title, no description and an
  // empty page.
  const bool known = s >= 0 && s <= 3;
  if (title_label_ != nullptr) title_label_->setText(text(known ? kStepTitles[s] : "Linearization Wizard"));
  if (description_label_ != nullptr) description_label_->setText(known ? text(kStepDescriptions[s]) : QString());
  set_compact_page(is_print_step(s));
  if (rebuild_page) {
    clear_page();
    if (is_print_step(s))
      build_file_page();
    else if (s == 1 || s == 3)
      build_analysis_page();
  }

  // Progress text replaces the summary, and an error is added on a line of its own. A first draft
  // print that fails without details shows "Draft print is not complete." and below it "Error:
  // Wizard print failed."
  QString status = wizard_step_summary(session, language_);
  if (!progress_text_.isEmpty()) status = translated(progress_text_.toStdString(), language_);
  if (!error_text.isEmpty()) {
    if (!status.isEmpty()) status += "\n";
    status += text("Error: ") + error_text;
  }
  if (status_label_ != nullptr) status_label_->setText(status);
  refresh_buttons();

  // The window leaves the maximized state before it is resized. This runs on every rebuild, so a
  // size chosen by the operator is replaced even after a refused move.
  setWindowState(windowState() & ~Qt::WindowMaximized);
  setMaximumSize(kMaxSize, kMaxSize);
  if (is_print_step(s)) {
    setMinimumSize(720, 300);
    resize(960, 340);
  } else {
    setMinimumSize(1000, 700);
    resize(1240, 820);
  }
  if (layout() != nullptr) layout()->activate();
  updateGeometry();
}

// Shows each action only in its steps and disables it while a print runs. Save and Reset need no
// busy check, because printing starts from steps 0 and 2, where they are hidden.
void LinearizationWizardQtDialog::refresh_buttons() {
  const std::int32_t s = session.step;
  const bool print = is_print_step(s);
  const auto set = [](QPushButton* button, bool visible, bool enabled) {
    if (button == nullptr) return;
    button->setVisible(visible);
    button->setEnabled(enabled);
  };
  const bool selected = file_list_ != nullptr && !file_list_->selectedItems().isEmpty();
  set(select_button_, print, !busy_);
  set(remove_button_, print, !busy_ && selected);
  set(print_button_, print, !busy_);
  if (print_button_ != nullptr) print_button_->setText(text(s == 0 ? "Print draft" : "Print final"));
  set(save_button_, s == 1, true);
  if (save_button_ != nullptr) save_button_->setToolTip(text("Apply measured draft RXF correction and continue to final print."));
  set(reset_button_, s == 1, true);
  if (reset_button_ != nullptr)
    reset_button_->setToolTip(text("Discard the loaded analysis in this step and return to the step baseline."));
  set(apply_button_, s == 3, s == 3 && analysis_panel_ != nullptr);
  set(next_button_, s != 3, !busy_);
  set(close_button_, true, !busy_);
  if (apply_button_ != nullptr) {
    QPushButton* fourth = step_buttons_[3];
    // Matches the button to the step 4 button below it once that has a real width: 296 gives 296,
    // while 120 or less falls back to 360. rebuild_step calls this before resizing, so the width
    // read is that of the previous layout.
    const int width = s == 3 && fourth != nullptr && fourth->width() > 120 ? fourth->width() : 360;
    apply_button_->setMinimumWidth(width);
  }
  refresh_primary_action();
}

// The gate for moves between steps. Each question can refuse, and a refusal calls rebuild_step to
// put the check marks right. The new step is written only after all questions have passed,
// although saving the draft on the way may already have moved the session.
void LinearizationWizardQtDialog::go_to_step(std::int32_t target) {
  const std::int32_t current = session.step;
  if (target == current || target < 0 || target > 3) {
    rebuild_step(false);
    return;
  }
  const QString title = text("Linearization Wizard");
  const QString yes_have = text("Yes, I already have them");
  const QString no_print = text("No, print them first");
  // Only the session's record is checked here, so targets printed earlier or elsewhere are
  // accepted on the operator's word.
  if (target == 1 && session.draft_output_files.empty() &&
      !ask_two_choice_question(this, title,
                               text("Draft targets are not recorded as printed yet.\n\nStep 2 needs printed draft "
                                    "targets for measurement.\nDo you already have them?"),
                               yes_have, no_print)) {
    rebuild_step(false);
    return;
  }
  // From step 2 the panel is open and can still be saved, so the question offers three ways; from
  // any other step there is nothing to save and it only warns.
  if ((target == 2 || target == 3) && !session.draft_accepted) {
    if (current == 1) {
      const UnsavedDraftChoice choice = ask_unsaved_draft_choice(
          this, title,
          text("Draft Analyze is not saved yet.\n\nSave it before moving on, or continue without saving if you only "
               "want to inspect later steps."),
          language_);
      // The save runs only if it was chosen, and a failed save counts as staying. Continuing
      // without saving leaves the draft unaccepted, so the question returns on the next move to a
      // later step.
      if (choice == UnsavedDraftChoice::stay || (choice == UnsavedDraftChoice::save_and_continue && !save_analysis(false))) {
        rebuild_step(false);
        return;
      }
    } else if (!ask_two_choice_question(this, title,
                                        text("Draft Analyze is not saved yet.\n\nLater steps normally use the draft "
                                             "correction, but you can open them anyway.\nContinue?"),
                                        text("Continue"), text("Stay here"))) {
      rebuild_step(false);
      return;
    }
  }
  if (target == 3) {
    if (session.final_output_files.empty() &&
        !ask_two_choice_question(this, title,
                                 text("Final targets are not recorded as printed yet.\n\nStep 4 needs printed final "
                                      "targets for measurement.\nDo you already have them?"),
                                 yes_have, no_print)) {
      // A save in this same move left the session at Final Print: show it anew.
      rebuild_step(session.step != current);
      return;
    }
    // The final print is not marked yet, so the present working settings are taken as those of the
    // print. build_analysis_page uses them as its baseline; settings already recorded are left
    // alone.
    if (!session.final_printed) {
      session.final_print_settings = session.working_settings;
      session.final_printed = true;
    }
  }
  session.step = target;
  error_text.clear();
  rebuild_step(true);
}

// From the print steps this takes the same checks as a click on a step button. From step 1 it
// saves without asking, just like the Save button. Step 4 has no next step and hides the button.
void LinearizationWizardQtDialog::next_step() {
  switch (session.step) {
    case 0:
      go_to_step(1);
      break;
    case 1:
      save_and_show_final_print();
      break;
    case 2:
      go_to_step(3);
      break;
    default:
      break;
  }
}

// A refused save keeps the panel and its input on screen. After a successful one the step is set
// before the page is rebuilt, which is why save_analysis is told not to rebuild.
void LinearizationWizardQtDialog::save_and_show_final_print() {
  if (!save_analysis(false)) {
    rebuild_step(false);
    return;
  }
  session.step = 2;
  error_text.clear();
  rebuild_step(true);
}

// Blocks until the wizard closes and returns true only after a successful apply; without a Qt
// application it returns false at once. The session is taken by value, so drafts saved in it end
// with the dialog, and a result reaches the caller through the callbacks.
bool run_linearization_wizard(std::uintptr_t, LinearizationWizardSession session,
                              LinearizationWizardCallbacks callbacks, UiLanguage language) {
  if (qt_application() == nullptr) return false;
  // No parent: the dialog is application-modal, so the caller's window needs
  // nothing more.
  LinearizationWizardQtDialog dialog(std::move(session), std::move(callbacks), language, nullptr);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace qor::qtui
