/*
 * Exercises the POSIX platform services: the choice dialogs, the message box, opening a folder and
 * launching the updater. The dialog tests fill a request, let a ModalDriver inspect and close the
 * window during the blocking call, and compare the number that comes back. The updater test swaps
 * the launcher for its own functions, so no real updater starts, and then follows the queued close
 * or quit through the event loop. That launcher is shared state outside the service object, so the
 * test puts the real one back at its end.
 */
#include "gui/common/platform_services.h"

#include "gui_common/styled_app.h"
#include "support/qt/modal_driver.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include <functional>

namespace qor::gui::runtime {
namespace {

using test::ModalDriver;

// The choice dialog test compares the texts in the order found here, so it also checks the order
// in which the buttons were made.
QList<QPushButton*> buttons_of(QWidget* modal) { return modal->findChildren<QPushButton*>(); }

// Needs the exact text and answers null when no button has it, so callers check the pointer before
// use.
QPushButton* button_with_text(QWidget* modal, const QString& text) {
  for (QPushButton* b : buttons_of(modal)) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// The answer names the option, not the position of its button: first is 0, second is 1, and
// cancel, Escape or closing the window is 2. With only the second option shown its button stands
// first, yet Enter on it still answers 1.
TEST(PlatformChoiceDialog, ButtonsDefaultsAndAnswers) {
  test::styled_app();
  auto services = make_posix_platform_services();
  struct Case {
    const char* how;
    bool show_first;
    bool show_second;
    std::function<void(QWidget*)> act;
    QStringList expected_buttons;
    // The first option shown is the default; the cancel button is not made the default even when
    // it stands alone.
    const char* expected_default;  // nullptr: none
    int expected;
  };
  const Case cases[] = {
      {"second clicked", true, true, [](QWidget* w) { test::click_button(w, "Second"); },
       {"First", "Second", "Stop"}, "First", 1},
      {"first clicked", true, true, [](QWidget* w) { test::click_button(w, "First"); },
       {"First", "Second", "Stop"}, "First", 0},
      {"neither shown", false, false, [](QWidget* w) { test::click_button(w, "Stop"); }, {"Stop"}, nullptr, 2},
      {"only second, Enter", false, true, [](QWidget* w) { test::press_key(w, Qt::Key_Return); },
       {"Second", "Stop"}, "Second", 1},
      {"Escape", true, true, [](QWidget* w) { test::press_key(w, Qt::Key_Escape); },
       {"First", "Second", "Stop"}, "First", 2},
      {"window closed", true, false, [](QWidget* w) { w->close(); }, {"First", "Stop"}, "First", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ModalDriver driver([&](QWidget* modal) {
      QStringList texts;
      QString default_text;
      for (QPushButton* b : buttons_of(modal)) {
        texts << b->text();
        // Stays empty when no button is the default, which matches the null expectation below.
        if (b->isDefault()) default_text = b->text();
        EXPECT_EQ(b->toolTip(), b->text());
        EXPECT_GE(b->minimumHeight(), 42);
        EXPECT_GE(b->minimumWidth(), 360);
      }
      EXPECT_EQ(texts, c.expected_buttons);
      EXPECT_EQ(default_text, c.expected_default ? QString(c.expected_default) : QString());
      c.act(modal);
    });
    PlatformChoiceRequest request;
    request.title = "Choose";
    request.message = "Which one?";
    request.first_option = "First";
    request.second_option = "Second";
    request.cancel_text = "Stop";
    request.show_first = c.show_first;
    request.show_second = c.show_second;
    EXPECT_EQ(services->show_choice_dialog(request), c.expected);
    EXPECT_TRUE(driver.ran());
  }
}

TEST(PlatformChoiceDialog, LooksDarkAndFitsLongLabels) {
  test::styled_app();
  auto services = make_posix_platform_services();
  const QString long_label = QString("Keep the old folder and everything in it ").repeated(3);
  // Lives outside the callback, because the dialog is closed by the time the picture is examined.
  test::RgbImage shot;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->styleSheet().startsWith("QDialog {  background: #14171c;"));
    QPushButton* cancel = button_with_text(modal, "Cancel");
    ASSERT_NE(cancel, nullptr) << "an empty cancel text reads Cancel";
    QPushButton* wide = button_with_text(modal, long_label);
    ASSERT_NE(wide, nullptr);
    // Confirms that the label really is wide in the font in use; with a short label the next check
    // would prove nothing about growing.
    EXPECT_GT(QFontMetrics(wide->font()).horizontalAdvance(long_label), 296);
    EXPECT_GT(wide->minimumWidth(), 360);
    // The short button stays at the 360 minimum while the long one grows, so widths are set for
    // each button by itself.
    EXPECT_EQ(cancel->minimumWidth(), 360);
    shot = test::grab_widget(*dialog, "platform_choice_dialog");
    test::click_button(modal, "Cancel");
  });
  // cancel_text is left unset here, which is why the driver looks for a button that reads
  // "Cancel".
  PlatformChoiceRequest request;
  request.title = "Choose";
  request.message = "Which one?";
  request.first_option = "Open it";
  request.second_option = long_label.toStdString();
  request.show_first = true;
  request.show_second = true;
  EXPECT_EQ(services->show_choice_dialog(request), 2);
  // Must hold before the picture is used: shot is filled only by the callback.
  ASSERT_TRUE(driver.ran());
  EXPECT_GE(test::colour_fraction(shot, 0x14171c), 0.3) << "the dialog background";
  EXPECT_FALSE(test::is_single_colour(shot));
}

// The numbers run 0 open, 1 delete, 2 keep, 3 do not remind, both for the default passed in and
// for the answer. Escape answers the default choice: 2 with default 2, and 1 with default 1.
TEST(PlatformOldFolderChoice, MapsButtonIdsBothWays) {
  test::styled_app();
  auto services = make_posix_platform_services();
  const struct {
    const char* click;  // nullptr: Escape
    int default_choice;
    int expected;
  } cases[] = {
      {"Open", 2, 0}, {"Delete", 2, 1}, {"Keep", 0, 2}, {"Never ask", 2, 3}, {nullptr, 2, 2}, {nullptr, 1, 1},
  };
  // A lambda called at once for each case, so an early return would leave the remaining cases to
  // run.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.click ? c.click : "Escape");
    QString shown_text;
    ModalDriver driver([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      shown_text = box->text();
      // The default button is checked for choice 2 alone; rows with another default are checked by
      // their answer.
      if (c.default_choice == 2) {
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), "Keep");
      }
      if (c.click) {
        test::click_button(modal, c.click);
      } else {
        test::press_key(modal, Qt::Key_Escape);
      }
    });
    OldFolderChoiceRequest request;
    request.title = "Old folder";
    request.message = "The old copy is still there.";
    request.details = "C:/old";
    request.open_text = "Open";
    request.delete_text = "Delete";
    request.keep_text = "Keep";
    request.do_not_remind_text = "Never ask";
    request.default_choice = c.default_choice;
    EXPECT_EQ(services->choose_old_folder_action(request), c.expected);
    // The details follow the message after one blank line.
    EXPECT_EQ(shown_text, "The old copy is still there.\n\nC:/old");
  }();
}

TEST(PlatformMessageBox, ShowsTheKindOverTheParentWindow) {
  test::styled_app();
  auto services = make_posix_platform_services();
  QMainWindow main;
  main.show();
  const struct {
    std::int32_t kind;
    QMessageBox::Icon icon;
  } cases[] = {{1, QMessageBox::Warning}, {2, QMessageBox::Critical}, {3, QMessageBox::Question},
               {0, QMessageBox::Information}, {7, QMessageBox::Information}};
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.kind);
    ModalDriver driver([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->icon(), c.icon);
      // The request carries a native handle and not a widget, so this shows that the handle was
      // turned back into the window it came from.
      EXPECT_EQ(box->parentWidget(), &main);
      // The tags must survive in the text as typed.
      EXPECT_EQ(box->text(), "Saved <b>x</b>");
      test::press_key(modal, Qt::Key_Return);
    });
    services->show_message_box({static_cast<NativeWindowHandle>(main.winId()), "Note", "Saved <b>x</b>", c.kind});
    EXPECT_TRUE(driver.ran());
  }();
}

TEST(PlatformOpenFolder, RefusesWhatIsNoFolder) {
  test::styled_app();
  auto services = make_posix_platform_services();
  const auto dir = test::make_temp_dir("open");
  // An existing plain file, to show that being there is not enough: it gets the same message as a
  // missing path.
  const auto file = dir / "file.txt";
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_EQ(services->open_folder("").message, "Folder path is empty.");
  EXPECT_EQ(services->open_folder(file.string()).message, "Folder path does not exist.");
  EXPECT_EQ(services->open_folder((dir / "missing").string()).message, "Folder path does not exist.");
  EXPECT_FALSE(services->open_folder(file.string()).ok);
}

TEST(PlatformUpdaterLaunch, ClosesTheWindowOrQuitsAfterALaunch) {
  test::styled_app();
  auto services = make_posix_platform_services();

  // The real launch validates first: an empty request starts nothing.
  set_updater_launcher({});
  // With no fields filled the request counts as handled but not ok, so a caller must look at ok to
  // learn whether an updater started.
  PlatformActionResult none = services->launch_updater_and_close({});
  EXPECT_TRUE(none.handled);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.code, "launch_failed");
  EXPECT_EQ(none.message, "Update payload is incomplete.");

  // The launcher below writes into this local by reference, so it must be replaced before the test
  // returns.
  qor::update::UpdaterLaunchRequest seen;
  set_updater_launcher([&](const qor::update::UpdaterLaunchRequest& fields, std::string&) {
    seen = fields;
    return true;
  });
  QMainWindow main;
  main.show();
  ASSERT_TRUE(main.isVisible());
  UpdaterLaunchOptions options;
  options.window = static_cast<NativeWindowHandle>(main.winId());
  options.download_url = "https://updates.example/zelvo.zip";
  options.sha256 = "ab12";
  options.required_payload_files = {"zelvo_gui"};
  const PlatformActionResult launched = services->launch_updater_and_close(options);
  EXPECT_TRUE(launched.ok);
  EXPECT_EQ(launched.code, "updater_started_closing");
  EXPECT_EQ(launched.message, "Updater helper launched. Closing application for update.");
  // The options do not set this field here, so the requirement for signed files comes from the
  // service or its defaults.
  EXPECT_TRUE(seen.require_signed_payload_binaries);
  // The request names the running process, and the checks below expect the restart program and
  // target folder to come from its own executable path.
  EXPECT_EQ(seen.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(seen.download_url, options.download_url);
  EXPECT_EQ(seen.sha256, options.sha256);
  EXPECT_TRUE(seen.restart_args.empty());
  EXPECT_EQ(seen.required_payload_files, options.required_payload_files);
  EXPECT_EQ(seen.restart_exe, services->current_executable_path().string());
  EXPECT_EQ(seen.target_dir, services->current_executable_path().parent_path().string());
  EXPECT_TRUE(main.isVisible()) << "the close is queued, not done at once";
  // Runs the queued close; before this call the window must still be visible, so the caller gets
  // its result first.
  QApplication::processEvents();
  EXPECT_FALSE(main.isVisible());

  // Without a window the event loop is asked to quit.
  {
    // The connection ends with this object, so the lambda cannot write to quit after the block is
    // left.
    QObject context;
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] { quit = true; });
    QTimer guard;  // ends the loop with 7 only when no quit came
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    // Empty options succeed this time because the launcher installed above is still in place and
    // answers true without validating.
    EXPECT_TRUE(services->launch_updater_and_close({}).ok);
    // Asking an application to quit before exec() runs has no effect, so the service must queue
    // the request for this loop to find. A normal quit returns 0, while the guard would return 7
    // after five seconds.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quit);
  }

  // When the launch fails, the launcher's own error text becomes the message; the next launcher
  // leaves it empty and gets the general message instead.
  set_updater_launcher([](const qor::update::UpdaterLaunchRequest&, std::string& error) {
    error = "Updater is missing.";
    return false;
  });
  EXPECT_EQ(services->launch_updater_and_close({}).message, "Updater is missing.");
  set_updater_launcher([](const qor::update::UpdaterLaunchRequest&, std::string&) { return false; });
  EXPECT_EQ(services->launch_updater_and_close({}).message, "Cannot launch updater helper.");
  // An empty function brings the real launch back for later tests and drops the test's own
  // launcher.
  set_updater_launcher({});
}

}  // namespace
}  // namespace qor::gui::runtime
