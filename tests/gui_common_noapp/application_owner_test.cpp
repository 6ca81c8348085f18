// The application owner and the platform dialogs' guard, in a process that
// starts without any application object, as zelvo_gui does.
#include "gui/common/application_owner.h"
#include "gui/common/platform_services.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "support/qt/temporary_app_answers.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>

namespace qor::qtui {
namespace {

using test::TemporaryAppAnswers;

// With both options shown, pressing "Not now" gives 1. The tests below expect 2 when no
// application can be made, so that answer stays apart from a press of either button.
gui::runtime::PlatformChoiceRequest two_options() {
  gui::runtime::PlatformChoiceRequest request;
  request.title = "Colour configurations";
  request.message = "Install the bundled colour configurations?";
  request.first_option = "Install";
  request.second_option = "Not now";
  request.show_first = true;
  request.show_second = true;
  return request;
}

// Each dialog runs in its own block, and the check after the block proves that the application
// made for it is gone before the next dialog starts. A leftover would turn the next case into the
// one where an application already exists.
TEST(PlatformDialogGuard, MakesATemporaryApplicationForEachDialogAndRemovesIt) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  auto& services = gui::runtime::product_gui_platform_services();
  {
    TemporaryAppAnswers answer({{"Not now"}});
    EXPECT_EQ(services.show_choice_dialog(two_options()), 1);
    EXPECT_EQ(answer.applications_made(), 1);
    // No answer left over means the scripted button was really pressed, so the 1 above came from
    // the dialog and not from a fallback.
    EXPECT_EQ(answer.answers_left(), 0u);
  }
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  {
    TemporaryAppAnswers answer({{"OK"}});
    services.show_message_box({0, "ZELVO installer migration", "Shown before the main window.", 1});
    EXPECT_EQ(answer.applications_made(), 1);
    EXPECT_EQ(answer.shown_texts(), std::vector<QString>{"Shown before the main window."});
  }
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  {
    TemporaryAppAnswers answer({{"Keep old folder"}});
    gui::runtime::OldFolderChoiceRequest request;
    request.open_text = "Open old folder";
    request.delete_text = "Delete old folder";
    request.keep_text = "Keep old folder";
    request.do_not_remind_text = "Do not remind me again";
    // The default differs from the scripted button: a result of 0 would be the default coming
    // back, while 2 can only come from "Keep old folder".
    request.default_choice = 0;
    EXPECT_EQ(services.choose_old_folder_action(request), 2);
    EXPECT_EQ(answer.applications_made(), 1);
  }
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  // The folder checks come first; a real folder gets an application, which
  // the offscreen platform cannot hand to a file browser.
  EXPECT_EQ(services.open_folder("/nonexistent/folder").message, "Folder path does not exist.");
  EXPECT_EQ(services.open_folder(test::private_temp_root().string()).message, "Qt could not open folder.");
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// The counterpart of the test above: the owner makes the application first, so the dialog has to
// run on that one and must not delete it on the way out.
TEST(PlatformDialogGuard, UsesAnExistingApplicationAndLeavesItAlone) {
  ApplicationOwnerHandle owner;
  create_application_owner(owner);
  ASSERT_NE(application_from_owner(owner.get()), nullptr);
  QApplication* app = application_from_owner(owner.get());
  {
    TemporaryAppAnswers answer({{"Not now"}});
    // The application exists before the dialog is asked for, so the answers are attached to it by
    // hand; the test above needs no such step because its applications appear during the calls.
    answer.arm(*app);
    EXPECT_EQ(gui::runtime::product_gui_platform_services().show_choice_dialog(two_options()), 1);
    EXPECT_EQ(answer.answers_left(), 0u);
    EXPECT_EQ(answer.applications_made(), 0);
  }
  // The same pointer as before the dialog, so the application was neither destroyed nor replaced.
  EXPECT_EQ(QCoreApplication::instance(), app);
}

// The cases are separate blocks because Qt allows one application object per process at a time:
// each owner must let go of its application before the next block begins.
TEST(ApplicationOwner, CreatesAdoptsOrRefusesTheApplication) {
  {
    ApplicationOwnerHandle owner;
    create_application_owner(owner);
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(owner->owns);
    ASSERT_NE(owner->application, nullptr);
    EXPECT_EQ(QCoreApplication::instance(), owner->application);
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"zelvo_gui"});
    EXPECT_EQ(QCoreApplication::applicationName(), "ZELVO");
    // On Unix, Qt takes over the system locale when the application is created, and under a comma
    // locale C functions such as strtod and printf would then read and write "1,5". The owner has
    // to leave the decimal point as a dot.
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");

    ApplicationOwnerHandle adopter;
    create_application_owner(adopter);
    EXPECT_FALSE(adopter->owns);
    // An adopter can find the application but holds nothing to delete, which is why resetting it
    // below leaves the first owner's application alive.
    EXPECT_EQ(adopter->owned_application, nullptr);
    EXPECT_EQ(application_from_owner(adopter.get()), owner->application);
    adopter.reset();
    EXPECT_EQ(QCoreApplication::instance(), owner->application);  // still alive
  }
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  {
    int argc = 1;
    char name[] = "core";
    char* argv[] = {name, nullptr};
    QCoreApplication core(argc, argv);
    ApplicationOwnerHandle owner;
    create_application_owner(owner);
    ASSERT_NE(owner, nullptr);
    // The handle is filled even here, but a plain QCoreApplication cannot serve as a QApplication,
    // so the owner reports none and leaves the existing object in place.
    EXPECT_EQ(application_from_owner(owner.get()), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), &core);
  }
  {
    // Qt would end the process for want of a platform plug-in.
    test::ScopedEnv env;
    // With all three variables unset there is no display to reach, so the check has to say no
    // before a QApplication is constructed.
    env.set("QT_QPA_PLATFORM", std::nullopt).set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(qt_platform_available());
    ApplicationOwnerHandle owner;
    create_application_owner(owner);
    EXPECT_EQ(application_from_owner(owner.get()), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The dialog guard refuses in the same surroundings: it answers 2 and the process lives on.
    EXPECT_EQ(gui::runtime::product_gui_platform_services().show_choice_dialog(two_options()), 2);
  }
  {
    test::ScopedEnv env;
    env.set("QT_QPA_PLATFORM", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt).set("DISPLAY", ":97");
    EXPECT_FALSE(qt_platform_available());  // no X server answers there
    // DISPLAY still names the dead server, so the change from false to true is due to
    // WAYLAND_DISPLAY alone.
    env.set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(qt_platform_available());
  }
}

}  // namespace
}  // namespace qor::qtui
