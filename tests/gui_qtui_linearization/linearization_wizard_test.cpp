// The linearization wizard over fake callbacks: the opening step, the guard
// questions, the file pages, the prints, save, the apply highlight and the
// apply with a save that fails once.

#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_wizard_dialog.h"
#include "gui_qtui_linearization/linearization_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace qor::test {
namespace {

using qtui::LinearizationWizardCallbacks;
using qtui::LinearizationWizardQtDialog;
using qtui::UiLanguage;

// Drives a real wizard dialog in memory: its callbacks write what they receive into a shared
// record and take their answers from it, so no print job or system settings are involved. A test
// opens the dialog on a prepared session, clicks its buttons, then compares the session, the
// widgets and the record. Clicks that open modal windows return only once those are answered, so
// the answers have to be queued before the click. Where a test edits the session directly, it
// rebuilds the page before relying on what is shown.
struct PrintCall {
  std::vector<std::string> inputs;
  RipSettings settings;
  std::string suffix;
};

// What the fake callbacks saw and what they answer.
struct FakeWorld {
  // Used up from the front. Once the list is empty, a file dialog counts as cancelled.
  std::vector<std::vector<std::string>> choices;  // one answer per file dialog
  std::vector<PrintCall> prints;
  bool print_ok = true;
  std::string print_error;
  int apply_failures = 0;  // applies that commit and still fail
  std::vector<RipSettings> applied;
  std::vector<std::string> status;
  std::vector<std::string> log;
};

// Each callback holds its own reference to the world, so the record lives as long as the dialog
// can call back. Since it is shared and not copied, a test can change the answers after the dialog
// has opened.
LinearizationWizardCallbacks fake_callbacks(const std::shared_ptr<FakeWorld>& world) {
  LinearizationWizardCallbacks callbacks;
  callbacks.choose_files = [world](const std::u16string&, std::vector<std::string>& paths) {
    if (world->choices.empty()) return false;
    paths = world->choices.front();
    world->choices.erase(world->choices.begin());
    return true;
  };
  callbacks.rip_targets = [world](const std::vector<std::string>& inputs, const RipSettings& settings,
                                  const JobSettings&, const std::string& suffix,
                                  const std::function<void(const std::string&)>& progress,
                                  std::vector<std::string>& outputs, std::string&, std::string& error) {
    // Recorded before the outcome is decided, so a print that fails still counts in `prints`.
    world->prints.push_back({inputs, settings, suffix});
    progress("Ripping 1 of 1");
    if (!world->print_ok) {
      // `print_error` is empty unless a test sets it, which leaves the wizard to find its own
      // words for the failure.
      error = world->print_error;
      return false;
    }
    // The suffix follows the whole input name, extension included: "/c/chart.png" with
    // "_wiz_draft" becomes "/c/chart.png_wiz_draft.prn".
    for (const std::string& input : inputs) outputs.push_back(input + suffix + ".prn");
    return true;
  };
  callbacks.apply_to_system = [world](LinearizationWizardSession& session, std::string& error) {
    RipSettings target;
    // The commit runs before the failure is decided, so a failing apply hands back a session on
    // which commit() was already called. That is the state the dialog has to recover from before
    // Apply can be pressed again.
    session.commit(target);
    if (world->apply_failures > 0) {
      --world->apply_failures;
      error = "settings.json: no space left on device";
      return false;
    }
    world->applied.push_back(target);
    return true;
  };
  callbacks.set_status = [world](const std::string& text) { world->status.push_back(text); };
  callbacks.append_log = [world](const std::string& text) { world->log.push_back(text); };
  return callbacks;
}

bool has_button(QWidget* window, const QString& caption) {
  // Strips the mnemonic marker, so captions are given without "&". text() returns a copy, so the
  // button itself keeps its marker.
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->text().remove(u'&') == caption) return true;
  }
  return false;
}

// The next modal window other than the wizard that offers `caption`; clicks it.
ModalStep answer(const QString& caption, QString* text = nullptr) {
  // The wizard is ruled out because it is a window with buttons of its own, and a caption found
  // there would be clicked in the wrong place.
  return {[caption](QWidget* modal) {
            return dynamic_cast<LinearizationWizardQtDialog*>(modal) == nullptr && has_button(modal, caption);
          },
          [caption, text](QWidget* modal) {
            // The text is read before the click, since the click may close the window. A message
            // box gives its own text, another window that of the first label found; with neither,
            // `*text` stays as it was.
            if (text != nullptr) {
              if (auto* box = qobject_cast<QMessageBox*>(modal))
                *text = box->text();
              else if (auto* label = modal->findChild<QLabel*>())
                *text = label->text();
            }
            click_button(modal, caption);
          }};
}

class WizardTest : public LinearizationTest {
 protected:
  // Uses show(), which returns at once, so the test body can go on working the open dialog. The
  // caller owns the dialog, and it closes with the test's pointer.
  std::unique_ptr<LinearizationWizardQtDialog> open(LinearizationWizardSession session) {
    auto dialog = std::make_unique<LinearizationWizardQtDialog>(std::move(session), fake_callbacks(world_),
                                                                UiLanguage::english);
    dialog->show();
    return dialog;
  }
  // Starts from settings with a changed limit on channel 0 and a table on channel 1, so a draft
  // print that wrongly carried the current curves would show it.
  std::unique_ptr<LinearizationWizardQtDialog> open_new() {
    RipSettings current;
    current.channel_curves[0].limit = 200.0f;
    current.channel_curves[1].lut.assign(256, 7);
    return open(start_linearization_wizard_session(current, JobSettings{}));
  }
  // Runs `act` while the steps answer the windows it opens.
  static void with_answers(std::vector<ModalStep> steps, const std::function<void()>& act) {
    // The driver must exist before `act` runs: a click that opens a modal window does not return
    // until something answers it. Afterwards each queued step must have been used, so a question
    // that never appeared fails the test.
    ModalSteps driver(std::move(steps));
    act();
    EXPECT_TRUE(driver.finished()) << driver.done() << " steps ran";
  }
  static QPushButton* button(QWidget* dialog, const QString& caption) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == caption) return b;
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
    return nullptr;
  }
  static std::vector<std::string> five_files() { return {"/a/0.png", "/a/1.png", "/a/2.png", "/a/3.png", "/a/4.png"}; }

  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
};

TEST_F(WizardTest, ANewWizardOpensAtDraftPrintAndTheDraftAnalyzeGuardAsks) {
  auto wizard = open_new();
  EXPECT_EQ(wizard->windowTitle(), "Linearization Wizard");
  EXPECT_EQ(wizard->size(), QSize(960, 340));
  EXPECT_EQ(wizard->minimumSize(), QSize(720, 300));
  EXPECT_EQ(wizard->status_label()->text(), "Draft print is not complete.");
  EXPECT_TRUE(wizard->findChild<QLabel*>() != nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(wizard->step_button(i)->isChecked(), i == 0) << i;
  EXPECT_TRUE(wizard->step_button(0)->objectName() == "wizardStepButton");

  wizard->step_button(0)->click();  // the current step: nothing changes
  EXPECT_EQ(wizard->session.step, 0);
  EXPECT_TRUE(wizard->step_button(0)->isChecked());

  QString question;
  with_answers({answer("No, print them first", &question)}, [&] { wizard->step_button(1)->click(); });
  EXPECT_EQ(question,
            "Draft targets are not recorded as printed yet.\n\nStep 2 needs printed draft targets for measurement.\n"
            "Do you already have them?");
  EXPECT_EQ(wizard->session.step, 0);
  // The click on a checkable step button can move the check mark by itself, so a refused move has
  // to put it back on the current step.
  EXPECT_TRUE(wizard->step_button(0)->isChecked());
  EXPECT_FALSE(wizard->step_button(1)->isChecked());

  // The refusal above recorded nothing, so the same question comes again.
  with_answers({answer("Yes, I already have them")}, [&] { wizard->step_button(1)->click(); });
  EXPECT_EQ(wizard->session.step, 1);
  EXPECT_EQ(wizard->size(), QSize(1240, 820));
  EXPECT_NE(dynamic_cast<qtui::DraftLinearizationPanel*>(wizard->analysis_panel()), nullptr);
  EXPECT_EQ(wizard->current_page_widget().data(), wizard->analysis_panel());
  EXPECT_EQ(wizard->apply_timer(), nullptr);

  // Back to a print step: compact again, the panel gone.
  QPointer<QWidget> panel = wizard->analysis_panel();
  wizard->step_button(0)->click();
  EXPECT_EQ(wizard->size(), QSize(960, 340));
  // A QPointer turns null only when its widget is destroyed, so this tells a deleted panel from
  // one that is merely hidden.
  EXPECT_TRUE(panel.isNull());
}

TEST_F(WizardTest, FileListsKeepOneCopyOfEachFileAndRemoveTheSelectedRows) {
  struct Case {
    std::size_t files;
    int height;
  };
  // The heights fit 24 pixels a row plus 12, held between 60 and 156: 5 files give 132, 6 give
  // 156, and 9 stay at 156.
  for (const Case c : {Case{0, 60}, Case{2, 60}, Case{5, 132}, Case{6, 156}, Case{9, 156}}) {
    LinearizationWizardSession session = start_linearization_wizard_session(RipSettings{}, JobSettings{});
    for (std::size_t i = 0; i < c.files; ++i) session.draft_source_files.push_back("/f/" + std::to_string(i));
    auto wizard = open(std::move(session));
    EXPECT_EQ(wizard->file_list()->height(), c.height) << c.files;
  }

  auto wizard = open_new();
  // The single row is a placeholder and not a file. Without item flags it cannot be selected, so
  // it can never be taken for a row to remove.
  ASSERT_EQ(wizard->file_list()->count(), 1);
  EXPECT_EQ(wizard->file_list()->item(0)->text(), "No input files selected.");
  EXPECT_EQ(wizard->file_list()->item(0)->flags(), Qt::NoItemFlags);
  // Seven paths in two answers, with "/a/0.png" repeated inside the first and "/a/1.png" across
  // both. Five remain, in the order they first appeared.
  world_->choices = {{"/a/0.png", "/a/1.png", "/a/0.png"}, {"/a/1.png", "/a/2.png", "/a/3.png", "/a/4.png"}};
  button(wizard.get(), "Select files...")->click();
  button(wizard.get(), "Select files...")->click();
  EXPECT_EQ(wizard->session.draft_source_files, five_files());
  button(wizard.get(), "Select files...")->click();  // cancelled: nothing changes
  EXPECT_EQ(wizard->session.draft_source_files, five_files());

  QPushButton* remove = button(wizard.get(), "Remove selected");
  EXPECT_FALSE(remove->isEnabled());
  // Two rows that are not neighbours show whether removal copes with shifting indexes: taking out
  // row 1 first moves "/a/3.png" up to row 2, and removing row 3 after that would hit "/a/4.png".
  wizard->file_list()->item(1)->setSelected(true);
  wizard->file_list()->item(3)->setSelected(true);
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_EQ(wizard->session.draft_source_files, (std::vector<std::string>{"/a/0.png", "/a/2.png", "/a/4.png"}));
  EXPECT_EQ(wizard->file_list()->count(), 3);
}

TEST_F(WizardTest, PrintsGetTheirSuffixAndSettingsAndAFailedFinalPrintShowsItsError) {
  auto wizard = open_new();
  QString box;
  // With no files the wizard answers by itself; the print callback is not reached.
  with_answers({answer("OK", &box)}, [&] { button(wizard.get(), "Print draft")->click(); });
  EXPECT_EQ(box, "Select one or more files first.");
  EXPECT_TRUE(world_->prints.empty());
  EXPECT_EQ(wizard->session.step, 0);

  wizard->session.draft_source_files = {"/c/chart.png"};
  wizard->rebuild_step(true);
  with_answers({answer("OK", &box)}, [&] { button(wizard.get(), "Print draft")->click(); });
  ASSERT_EQ(world_->prints.size(), 1u);
  EXPECT_EQ(world_->prints[0].suffix, "_wiz_draft");
  // The drafts must print uncorrected, whatever curves were in force: full limit, gamma 1 and no
  // table on each channel, although this wizard was opened with a limit of 200 and a table.
  for (const ChannelCurve& curve : world_->prints[0].settings.channel_curves) {
    EXPECT_FLOAT_EQ(curve.limit, 255.0f);
    EXPECT_FLOAT_EQ(curve.gamma, 1.0f);
    EXPECT_TRUE(curve.lut.empty());
  }
  EXPECT_TRUE(box.contains("go to Step 2 and load the measurement results.")) << box.toStdString();
  EXPECT_EQ(wizard->session.step, 1);
  EXPECT_EQ(wizard->session.draft_output_files, (std::vector<std::string>{"/c/chart.png_wiz_draft.prn"}));
  EXPECT_EQ(wizard->status_label()->text(), "Draft analyze is not complete.");
  EXPECT_EQ(world_->log.back(), "[INFO] Linearization wizard: draft print complete.");

  // Save the draft analysis: the final print then uses the corrected result.
  button(wizard.get(), "Save draft correction -> Step 3")->click();
  // No measurement was loaded here, and the save is accepted all the same.
  EXPECT_EQ(wizard->session.step, 2);
  EXPECT_TRUE(wizard->session.draft_accepted);
  wizard->session.working_settings.channel_curves[2].limit = 99.0f;  // as a draft correction would
  wizard->session.final_source_files = {"/c/chart.png"};
  wizard->rebuild_step(true);
  world_->print_ok = false;
  with_answers({answer("OK", &box)}, [&] { button(wizard.get(), "Print final")->click(); });
  // The second entry is the failed print, recorded before the fake refused it. Its limit of 99
  // shows that the final print takes the working settings and not the neutral draft ones.
  ASSERT_EQ(world_->prints.size(), 2u);
  EXPECT_EQ(world_->prints[1].suffix, "_wiz_final");
  EXPECT_FLOAT_EQ(world_->prints[1].settings.channel_curves[2].limit, 99.0f);
  EXPECT_EQ(box, "Wizard print failed.");
  // A failed print does not advance the step; the error joins the status as a second line.
  EXPECT_EQ(wizard->session.step, 2);
  EXPECT_EQ(wizard->status_label()->text(), "Final print is not complete.\nError: Wizard print failed.");
  EXPECT_TRUE(button(wizard.get(), "Close")->isEnabled());
}

TEST_F(WizardTest, UnsavedDraftQuestionsDependOnWhereTheMoveStarts) {
  auto wizard = open_new();
  // A recorded output makes the draft count as printed but not as saved, so only the questions
  // about unsaved work are left to ask.
  wizard->session.draft_output_files = {"/p/draft.prn"};
  wizard->rebuild_step(false);
  // From Draft Print to Final Print: continue or stay.
  with_answers({answer("Stay here")}, [&] { wizard->step_button(2)->click(); });
  EXPECT_EQ(wizard->session.step, 0);
  EXPECT_TRUE(wizard->step_button(0)->isChecked());

  // No answers are queued, because going to Draft Analyze must open no window once a draft output
  // is recorded.
  wizard->step_button(1)->click();
  ASSERT_EQ(wizard->session.step, 1);
  // From Draft Analyze to Final Analyze: the three choices, then the final
  // targets question; staying then shows Final Print, where the save left it.
  QString three;
  // One click opens two windows in turn. The save has already moved the session to step 2 when the
  // second question comes, so refusing it leaves the wizard there and not at step 1.
  with_answers({answer("Save and continue", &three), answer("No, print them first")},
               [&] { wizard->step_button(3)->click(); });
  EXPECT_TRUE(three.startsWith("Draft Analyze is not saved yet.\n\nSave it before moving on")) << three.toStdString();
  EXPECT_TRUE(wizard->session.draft_accepted);
  EXPECT_EQ(wizard->session.step, 2);
  EXPECT_TRUE(wizard->step_button(2)->isChecked());
  EXPECT_NE(wizard->file_list(), nullptr);
  EXPECT_EQ(world_->log.back(), "[INFO] Linearization wizard: draft analyze saved.");

  // The first visit of Final Analyze takes the snapshot of the result.
  wizard->session.working_settings.channel_curves[3].limit = 77.0f;
  with_answers({answer("Yes, I already have them")}, [&] { wizard->step_button(3)->click(); });
  EXPECT_EQ(wizard->session.step, 3);
  // The operator's word is enough: the flag is set though no final print ran.
  EXPECT_TRUE(wizard->session.final_printed);
  // The 77 was put into the working settings just before this visit, so finding it here shows the
  // snapshot was taken on entry and not at the earlier save.
  EXPECT_FLOAT_EQ(wizard->session.final_print_settings.channel_curves[3].limit, 77.0f);
  EXPECT_NE(wizard->apply_timer(), nullptr);
  EXPECT_FALSE(button(wizard.get(), "Next >>")->isVisible());
}

TEST_F(WizardTest, ApplyIsHighlightedOnceTheFinalPanelHoldsAMeasurement) {
  const std::string chart = cmyk_chart();
  LinearizationWizardSession session = start_linearization_wizard_session(RipSettings{}, JobSettings{});
  // The session is placed at the last step by hand, with both prints recorded but no draft
  // correction accepted. The refusal at the end of this test depends on that.
  session.step = 3;
  session.draft_output_files = {"/p/d.prn"};
  session.final_output_files = {"/p/f.prn"};
  auto wizard = open(std::move(session));
  QPushButton* apply = wizard->apply_button();
  ASSERT_NE(apply, nullptr);
  // Apply can be pressed even before a measurement is there; only the highlight and the tooltip
  // tell whether a result is ready.
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_FALSE(apply->property("primaryAction").toBool());
  EXPECT_EQ(apply->toolTip(), "Import final measurement data or use an existing final correction before applying.");

  with_answers({choose_file_step(chart)}, [&] { button(wizard.get(), "Import Measurement...")->click(); });
  // The timer alone brings the highlight; no further action.
  QElapsedTimer waited;
  waited.start();
  // The timer fires only while events are processed. After 5000 ms the loop gives up, so a missing
  // highlight fails the next check instead of hanging the test.
  while (!apply->property("primaryAction").toBool() && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(apply->property("primaryAction").toBool());
  EXPECT_EQ(apply->toolTip(), "Final LUT/correction is ready. Apply it to system settings.");

  // The draft analysis was never saved.
  QString box;
  with_answers({answer("OK", &box)}, [&] { apply->click(); });
  EXPECT_EQ(box, "Wizard result is incomplete. Run draft analyze and final analyze first.");
  // Apply first accepts the final analysis and only then finds the draft missing, so this flag is
  // set although nothing was applied.
  EXPECT_TRUE(wizard->session.final_accepted);
  EXPECT_TRUE(world_->applied.empty());
}

TEST_F(WizardTest, AFailedSaveKeepsTheSessionSoThatApplyCanBePressedAgain) {
  LinearizationWizardSession session = start_linearization_wizard_session(RipSettings{}, JobSettings{});
  RipSettings corrected = session.draft_print_settings;
  corrected.channel_curves[0].lut.assign(256, 42);
  // Accepting the draft and then recording the final print is what brings the session to step 3,
  // and it spares this test the incomplete-result refusal.
  session.accept_draft_settings(corrected);
  session.set_final_print_files({"/p/f.prn"});
  ASSERT_EQ(session.step, 3);
  auto wizard = open(std::move(session));
  world_->apply_failures = 1;

  // No: nothing is applied, the dialog stays at Final Analyze.
  with_answers({answer("No")}, [&] { wizard->apply_button()->click(); });
  EXPECT_TRUE(world_->applied.empty());
  EXPECT_TRUE(wizard->isVisible());

  QString error;
  with_answers({answer("Yes"), answer("OK", &error)}, [&] { wizard->apply_button()->click(); });
  EXPECT_EQ(error, "settings.json: no space left on device");
  EXPECT_EQ(wizard->session.step, 3);
  // The fake had called commit() before it failed, so false here means the failed attempt left no
  // committed mark on the dialog's session.
  EXPECT_FALSE(wizard->session.committed);
  EXPECT_TRUE(wizard->apply_button()->isEnabled());
  EXPECT_EQ(wizard->status_label()->text(),
            "Final analyze saved. Ready to apply to system settings.\nError: settings.json: no space left on device");

  QString done;
  // The one planned failure is used up, so the same dialog and session now go through.
  with_answers({answer("Yes"), answer("OK", &done)}, [&] { wizard->apply_button()->click(); });
  EXPECT_EQ(done, "Linearization wizard completed and applied.");
  // One entry after two confirmed attempts: the failing one returned before it was recorded.
  ASSERT_EQ(world_->applied.size(), 1u);
  EXPECT_EQ(world_->applied[0].channel_curves[0].lut.size(), 256u);
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_EQ(world_->log.back(), "[INFO] Linearization wizard: final result applied to system.");
}

}  // namespace
}  // namespace qor::test
