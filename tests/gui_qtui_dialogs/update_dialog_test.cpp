// The Update dialog over fake callbacks: what the view model shows and
// hides, the warning box of a failed action and the redraw after it, and the
// answer of a run that launched the updater or did not.

#include "gui/qtui/dialogs/update_dialog.h"

#include "gui/common/native_window.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTextEdit>

namespace qor::test {
namespace {

using gui::runtime::UpdateDialogViewModel;

// The `notes` argument sets only update_available; release_notes is filled either way. A case with
// `notes` false therefore shows that the flag hides the notes, not a missing text. The remaining
// fields are fixed, so tests can compare them literally.
UpdateDialogViewModel view_model(const std::string& latest, bool notes, bool allowed) {
  UpdateDialogViewModel model;
  model.server = "https://updates.example (fallback: https://mirror.example)";
  model.current_version = "2.3.0";
  model.current_build = "41";
  model.latest_version = latest;
  model.latest_build = "77";
  model.policy = "Optional update available";
  model.details = "Current: 2.3.0 (build 41)";
  model.release_notes = "Faster nesting.";
  model.update_available = notes;
  model.can_update_now = allowed;
  return model;
}

// Callbacks over a model the test changes; each action counts its calls.
struct FakeUpdateClient {
  // By default there are notes and the update is allowed; a test overwrites the model, or single
  // fields of it, before or even during the run.
  UpdateDialogViewModel model = view_model("2.4.0", true, true);
  int view_models = 0;
  int checks = 0;
  int updates = 0;
  std::vector<std::pair<bool, std::string>> check_answers;   // in call order
  std::vector<std::pair<bool, std::string>> update_answers;  // in call order
  // Runs inside check_now before its answer is picked, so a test can change the model in mid-check
  // and see whether the dialog reads it again.
  std::function<void()> during_check;

  // The lambdas capture `this`, so the client must outlive every dialog that holds these
  // callbacks.
  qtui::UpdateDialogCallbacks callbacks() {
    qtui::UpdateDialogCallbacks c;
    // Returns the model as it stands at the moment of the call, so a later change reaches the
    // dialog only through another call. The counter thus tells how often the dialog fetched its
    // view.
    c.view_model = [this] {
      ++view_models;
      return model;
    };
    c.language = [] { return qtui::UiLanguage::english; };
    c.check_now = [this](std::string* error) { return answer(check_answers, checks, error, during_check); };
    c.update_now = [this](std::string* error) { return answer(update_answers, updates, error, {}); };
    return c;
  }

  // The call count doubles as the index of the next answer: the first call takes answer 0 and
  // leaves the count at 1. A call beyond the prepared answers makes at() throw std::out_of_range,
  // so a test has to list one answer for each expected press.
  static bool answer(const std::vector<std::pair<bool, std::string>>& answers, int& calls, std::string* error,
                     const std::function<void()>& before) {
    // update_now passes an empty function here, and calling an empty std::function would throw.
    if (before) before();
    const auto& [ok, text] = answers.at(static_cast<std::size_t>(calls++));
    // The text is handed over for a success too, which lets a test show that the dialog ignores it
    // then.
    if (error != nullptr) *error = text;
    return ok;
  }
};

// ASSERT_* needs a function returning void, so a missing button is only recorded here and null
// goes back to the caller.
QPushButton* update_button(QWidget* dialog, const char* name) {
  auto* found = dialog->findChild<QPushButton*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A missing field yields an empty string after the recorded failure, so the comparison at the
// caller still runs instead of dereferencing null.
QString field(QWidget* dialog, const char* name) {
  auto* edit = dialog->findChild<QLineEdit*>(name);
  EXPECT_NE(edit, nullptr) << name;
  return edit != nullptr ? edit->text() : QString();
}

// Runs all four combinations of the two flags, so that neither the notes nor the "Update now"
// button can depend on the wrong one.
TEST(UpdateDialog, TheViewModelDecidesWhatIsShownAndTheServerRowNeverIs) {
  const struct {
    bool notes;
    bool allowed;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  // Each case runs in its own lambda because a failed ASSERT returns from the enclosing function;
  // this way it ends one case and the others still run.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(testing::Message() << "notes " << c.notes << ", allowed " << c.allowed);
    FakeUpdateClient client;
    client.model = view_model("2.4.0", c.notes, c.allowed);
    qtui::UpdateQtDialog dialog(client.callbacks());
    dialog.show();
    // isVisible() is false for every child of a window that is not shown, so without showing the
    // dialog first the hidden-row checks would pass for no reason.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Update Status");
    auto* server = dialog.findChild<QLineEdit*>("updateServerEdit");
    ASSERT_NE(server, nullptr);
    // The row is filled although it stays hidden, so this checks visibility apart from content.
    EXPECT_EQ(server->text(), "https://updates.example (fallback: https://mirror.example)");
    EXPECT_FALSE(server->isVisible());
    EXPECT_FALSE(child_with_text<QLabel>(&dialog, "Update Server:")->isVisible());
    // A caption that must be visible is the counterpart to the hidden one above: the dialog as a
    // whole is on screen.
    EXPECT_TRUE(child_with_text<QLabel>(&dialog, "Latest version:")->isVisible());
    EXPECT_EQ(field(&dialog, "updateLatestVersionEdit"), "2.4.0");
    EXPECT_EQ(field(&dialog, "updatePolicyEdit"), "Optional update available");
    EXPECT_EQ(dialog.findChild<QLabel*>("updateDetailsLabel")->text(), "Current: 2.3.0 (build 41)");
    EXPECT_EQ(dialog.findChild<QLabel*>("updateReleaseNotesCaption")->isVisible(), c.notes);
    auto* notes = dialog.findChild<QTextEdit*>("updateReleaseNotes");
    EXPECT_EQ(notes->isVisible(), c.notes);
    // The text is set even when the notes are hidden; only the visibility follows the flag.
    EXPECT_EQ(notes->toPlainText(), "Faster nesting.");
    EXPECT_EQ(update_button(&dialog, "updateNowButton")->isEnabled(), c.allowed);
    // Checking again stays possible in all four cases, including those where updating is not
    // allowed.
    EXPECT_TRUE(update_button(&dialog, "updateCheckNowButton")->isEnabled());
  }();
}

TEST(UpdateDialog, AFailedCheckShowsItsTextCaptionedUpdateThenTheRedrawnView) {
  FakeUpdateClient client;
  // One answer per press: a failure without text, a failure with text, and a success whose text
  // must not be shown. Only the second may open a box.
  client.check_answers = {{false, ""}, {false, "Update check unavailable (non-blocking)."}, {true, "ignored"}};
  int check_calls_seen = 0;
  // Each check changes the version the next view will show: 2.4.1, 2.4.2, 2.4.3. The field can
  // read these values only if the dialog fetches the model again after the check.
  client.during_check = [&] { client.model.latest_version = "2.4." + std::to_string(++check_calls_seen); };
  std::vector<QString> latest_after_each;
  std::string warning;
  int boxes = 0;
  ModalSteps steps({on_window("Update Status",
                              [&](QWidget* dialog) {
                                for (int i = 0; i < 3; ++i) {
                                  QTest::mouseClick(update_button(dialog, "updateCheckNowButton"), Qt::LeftButton);
                                  // Read right after each press, before the next check replaces
                                  // the version, so a missed redraw shows up at its own position
                                  // in the list.
                                  latest_after_each.push_back(field(dialog, "updateLatestVersionEdit"));
                                }
                                QTest::mouseClick(update_button(dialog, "updateCloseButton"), Qt::LeftButton);
                              }),
                    on_window("Update",
                              [&](QWidget* box) {
                                ++boxes;
                                warning = DialogTest::read_and_close(box);
                              },
                              true)});
  // The dialog ends through its Close button, and no update was started, hence false even though
  // the last check succeeded.
  EXPECT_FALSE(qtui::run_update_dialog(client.callbacks()));
  EXPECT_TRUE(steps.finished());
  // Only the failure with a text shows a box; every check is followed by a redraw.
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(warning, "Update check unavailable (non-blocking).");
  EXPECT_EQ(latest_after_each, (std::vector<QString>{"2.4.1", "2.4.2", "2.4.3"}));
  EXPECT_EQ(client.checks, 3);
  EXPECT_EQ(client.view_models, 4);  // the first view, then one per check
}

TEST(UpdateDialog, OnlyASuccessfulUpdateNowEndsTheRunWithTrue) {
  // A failure with a text warns and redraws; the next press launches and closes.
  FakeUpdateClient client;
  client.update_answers = {{false, "Run update check first."}, {true, ""}};
  std::string warning;
  ModalSteps steps({on_window("Update Status",
                              [&](QWidget* dialog) {
                                // Changed after the dialog has drawn its first view, so the new
                                // policy text appears only through the redraw that follows the
                                // refused press.
                                client.model.policy = "Mandatory update (RIP blocked)";
                                QTest::mouseClick(update_button(dialog, "updateNowButton"), Qt::LeftButton);
                                EXPECT_EQ(field(dialog, "updatePolicyEdit"), "Mandatory update (RIP blocked)");
                                // This press takes the second answer, the success, and ends the
                                // dialog; no Close click follows.
                                QTest::mouseClick(update_button(dialog, "updateNowButton"), Qt::LeftButton);
                              }),
                    on_window("Update", [&](QWidget* box) { warning = DialogTest::read_and_close(box); }, true)});
  EXPECT_TRUE(qtui::run_update_dialog(client.callbacks()));
  EXPECT_TRUE(steps.finished());
  EXPECT_EQ(warning, "Run update check first.");
  EXPECT_EQ(client.updates, 2);
  // One call for the first view and one after the refused press.
  EXPECT_EQ(client.view_models, 2);  // no redraw after the launch

  // Escape rejects, whatever the dialog showed.
  FakeUpdateClient closed;
  ModalSteps escape({on_window("Update Status", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); })});
  EXPECT_FALSE(qtui::run_update_dialog(closed.callbacks()));
  EXPECT_TRUE(escape.finished());
  EXPECT_EQ(closed.updates, 0);
}

// Calling an empty std::function throws std::bad_function_call, so this passes only while the
// dialog tests a callback before using it.
TEST(UpdateDialog, EmptyCallbacksLeaveTheFieldsEmptyAndTheButtonsWithoutEffect) {
  qtui::UpdateQtDialog dialog{qtui::UpdateDialogCallbacks{}};
  EXPECT_EQ(dialog.windowTitle(), "Update Status");
  EXPECT_EQ(field(&dialog, "updateCurrentVersionEdit"), "");
  QTest::mouseClick(update_button(&dialog, "updateCheckNowButton"), Qt::LeftButton);
  // Called directly, so the path runs whether or not the button is enabled.
  dialog.update_now();
  EXPECT_FALSE(dialog.update_started());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  // The language callback picks the texts.
  qtui::UpdateDialogCallbacks russian;
  // Only the language is set; the other callbacks stay empty, so the translated texts must not
  // depend on a view model.
  russian.language = [] { return qtui::UiLanguage::russian; };
  qtui::UpdateQtDialog translated(russian);
  EXPECT_EQ(translated.windowTitle(), QString::fromUtf8("Обновления"));
  EXPECT_NE(child_with_text<QPushButton>(&translated, QString::fromUtf8("Проверить")), nullptr);
}

TEST(UpdateDialog, TheRunnerTakesTheMainWindowOutOfUseAndGivesItBackAfterTheLaunch) {
  QMainWindow window;
  window.setCentralWidget(new QLabel("content"));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // winId() creates the native window if there is none yet, and the runner is given this handle
  // instead of the widget.
  const auto handle = static_cast<qtui::NativeWindowHandle>(window.winId());
  FakeUpdateClient client;
  client.update_answers = {{true, ""}};
  bool disabled_meanwhile = false;
  ModalSteps steps({on_window("Update Status", [&](QWidget* dialog) {
    // The runner returns only after the dialog has ended, so the disabled state can be observed
    // only from inside this step. It is read before the click that ends the dialog.
    disabled_meanwhile = !qtui::native_window_enabled(handle);
    QTest::mouseClick(update_button(dialog, "updateNowButton"), Qt::LeftButton);
  })});
  EXPECT_TRUE(qtui::run_update_dialog_for_window(handle, client.callbacks()));
  EXPECT_TRUE(steps.finished());
  EXPECT_TRUE(disabled_meanwhile);
  // Checked after a launch, the path on which the dialog closes itself; the window must be usable
  // again here as well.
  EXPECT_TRUE(qtui::native_window_enabled(handle));
}

}  // namespace
}  // namespace qor::test
