// The Language / Units command as the app menu runs it: what the dialog
// preselects, what OK writes, what Cancel and a failed save leave behind.

#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/dialogs/language_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/text/ui_text.h"

#include "support/qt/shown_texts.h"
#include "support/scoped_env.h"

#include <QComboBox>

namespace qor::test {
namespace {

const QString kLanguageTitle = "Language / Units";

class LanguageDialogTest : public DialogTest {
 protected:
  // Starts from default settings and not from the stored ones, so each call replaces the whole
  // file and nothing from an earlier case is carried over.
  static void store(const std::string& language, const std::string& units) {
    RipSettings settings;
    settings.ui_language = language;
    settings.display_units = units;
    ASSERT_TRUE(save_rip_settings(settings));
  }
  // An ASSERT needs a function that returns void, so this one uses EXPECT and hands the null on.
  // choose() stops on it with an ASSERT of its own.
  static QComboBox* combo(QWidget* dialog, const char* name) {
    auto* found = dialog->findChild<QComboBox*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static void choose(QWidget* dialog, const char* name, const QString& text) {
    QComboBox* box = combo(dialog, name);
    ASSERT_NE(box, nullptr);
    // findText gives -1 for a text that is not in the list, and setCurrentIndex(-1) would quietly
    // clear the box. The check on the index turns a misspelt choice into a clear failure.
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
  }
  static void press(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Goes through the application menu's command handler instead of opening the dialog itself, so
  // the tests also cover the handler's choice of dialog and the result it passes back.
  static qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] {
      return handle_app_menu_command(areas, {qtui::MainWindowCommand::language, {}}, {});
    });
  }
};

TEST_F(LanguageDialogTest, StoredCentimetersArePreselectedAndAnUnchangedOkWritesThemAgain) {
  // "Centimeter" is not the token that OK writes. The dialog has to recognise it and preselect
  // "Centimeters".
  store("en", "Centimeter");
  auto service = make_service();
  QString shown_units;
  QString shown_language;
  bool fixed = false;
  RgbImage shot;
  const auto result = run(*service, {on_window(kLanguageTitle, [&](QWidget* dialog) {
                            shown_units = combo(dialog, "displayUnitsCombo")->currentText();
                            shown_language = combo(dialog, "languageCombo")->currentText();
                            // Equal minimum and maximum sizes mean that the operator cannot resize
                            // the window.
                            fixed = dialog->minimumSize() == dialog->maximumSize();
                            shot = grab_widget(*dialog, "language_dialog");
                            press(dialog, "languageDialogOkButton");
                          })});
  EXPECT_EQ(shown_units, "Centimeters");
  EXPECT_EQ(shown_language, "English");
  EXPECT_TRUE(fixed);
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.language");
  EXPECT_EQ(result.message, "Language/units settings saved.");
  const RipSettings saved = load_rip_settings();
  // Nothing was chosen, yet the file now holds "cm" in place of "Centimeter": OK writes the token
  // of the selected entry, not the text it was loaded from.
  EXPECT_EQ(saved.display_units, "cm");
  EXPECT_EQ(saved.ui_language, "en");
}

TEST_F(LanguageDialogTest, EveryChoiceIsStoredAsItsCanonicalTokenAndReachesTheRuntime) {
  const struct {
    QString language;
    QString units;
    const char* language_token;
    const char* units_token;
  } cases[] = {
      {"Russian", "Centimeters", "ru", "cm"},
      {"System default", "Meters", "system", "m"},
      {"Chinese", "Millimeters", "zh", "mm"},
      {"English", "Inches", "en", "in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language_token);
    // Each case starts again from French and millimetres with a new service, so the result cannot
    // come from the case before. French is not among the choices, so the language changes each
    // time; in the Chinese case the units stay at "mm".
    store("fr", "mm");
    auto service = make_service();
    const auto result = run(*service, {ModalStep{{}, [&](QWidget* dialog) {
                              choose(dialog, "languageCombo", c.language);
                              choose(dialog, "displayUnitsCombo", c.units);
                              press(dialog, "languageDialogOkButton");
                            }}});
    EXPECT_EQ(result.key, "product_gui_runtime.language");
    const RipSettings saved = load_rip_settings();
    EXPECT_EQ(saved.ui_language, c.language_token);
    EXPECT_EQ(saved.display_units, c.units_token);
    // The running service must hold the new tokens as well, without being made again; a correct
    // file alone would not show that.
    EXPECT_EQ(service->settings().rip_settings().ui_language, c.language_token);
    EXPECT_EQ(service->settings().rip_settings().display_units, c.units_token);
  }
}

TEST_F(LanguageDialogTest, CancelLeavesTheFileByteIdenticalAndAFailedSaveKeepsTheRuntimeSettings) {
  store("en", "in");
  const auto before = bytes_of(settings_path());
  auto service = make_service();
  const auto cancelled = run(*service, {on_window(kLanguageTitle, [&](QWidget* dialog) {
                               // Picks units other than the stored inches, so a Cancel that saved
                               // anyway would change the bytes.
                               choose(dialog, "displayUnitsCombo", "Meters");
                               press(dialog, "languageDialogCancelButton");
                             })});
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.language_cancelled");
  EXPECT_EQ(cancelled.message, "Language/units dialog cancelled.");
  EXPECT_EQ(bytes_of(settings_path()), before);

  // Blocked only after the bytes have been compared, as this replaces the conditions under which
  // the file could be written.
  block_file(settings_path());
  const auto failed = run(*service, {on_window(kLanguageTitle, [&](QWidget* dialog) {
                            choose(dialog, "displayUnitsCombo", "Meters");
                            press(dialog, "languageDialogOkButton");
                          })});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.language_save_failed");
  EXPECT_EQ(failed.message, "Language/units settings could not be saved.");
  // The choice must not reach the runtime when the file could not be written; otherwise the
  // program would work in metres until the next start and then fall back.
  EXPECT_NE(service->settings().rip_settings().display_units, "m");
}

TEST_F(LanguageDialogTest, ARussianInterfaceShowsRussianButtonsAndAnUnknownTokenPreselectsSystemDefault) {
  // Built directly, without the command or a service. The interface language, the stored units and
  // the stored language go in, and the getters return the preselection before anything is clicked.
  qtui::LanguageQtDialog russian(qtui::UiLanguage::russian, "cm", qtui::UiLanguage::russian);
  auto* cancel = russian.findChild<QPushButton*>("languageDialogCancelButton");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), QString::fromUtf8("Отмена"));
  EXPECT_EQ(russian.chosen_language(), qtui::UiLanguage::russian);
  EXPECT_EQ(russian.chosen_units(), "cm");

  // An unknown token follows the system, here English.
  ScopedEnv env;
  // Set before the service and the dialog are made, so the system language they may look up is
  // English whatever machine runs the test.
  env.set("LANGUAGE", "en_US").set("LC_MESSAGES", "en_US.UTF-8");
  // Neither token is known. The language falls back to "System default" and the units to "Inches";
  // the dialog still opens instead of showing an empty selection.
  store("klingon", "furlongs");
  auto service = make_service();
  QString shown_language;
  QString shown_units;
  run(*service, {on_window(kLanguageTitle, [&](QWidget* dialog) {
        shown_language = combo(dialog, "languageCombo")->currentText();
        shown_units = combo(dialog, "displayUnitsCombo")->currentText();
        press(dialog, "languageDialogCancelButton");
      })});
  EXPECT_EQ(shown_language, "System default");
  EXPECT_EQ(shown_units, "Inches");
}

// An operator who cannot read the current language still finds their own:
// each language is named in itself, and only "System default" follows the
// language of the dialog.
TEST_F(LanguageDialogTest, EachLanguageIsNamedInItselfWithTheShippedFiles) {
  // Declared first and kept to the end of the test, so it is in place while each dialog below is
  // built.
  CommittedLanguages committed;
  // In the order of the list, because the comparison below is by position. "System default" is
  // left out: it is entry 0 and is checked separately.
  const QStringList own_names = {"English", QString::fromUtf8("Русский"), QString::fromUtf8("Français"),
                                 QString::fromUtf8("Español"), QString::fromUtf8("中文")};
  const struct {
    qtui::UiLanguage language;
    const char* system_default;
  } cases[] = {
      {qtui::UiLanguage::english, "System default"},
      {qtui::UiLanguage::russian, "Как в системе"},
      {qtui::UiLanguage::chinese, nullptr},
      {qtui::UiLanguage::spanish, nullptr},
  };
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(qtui::ui_language_code(c.language));
    qtui::LanguageQtDialog dialog(c.language, "in", c.language);
    QComboBox* box = combo(&dialog, "languageCombo");
    ASSERT_NE(box, nullptr);
    // One "System default" plus the five languages. It is an ASSERT because the item positions
    // read below depend on it.
    ASSERT_EQ(box->count(), 6);
    QStringList shown;
    for (int i = 1; i < box->count(); ++i) shown << box->itemText(i);
    EXPECT_EQ(shown, own_names);
    // Only English and Russian have their wording spelled out here. The literal catches a wrong
    // translation, which the comparison with ui_text cannot, since the expected text there comes
    // from the same source. For Chinese and Spanish only that comparison is made.
    if (c.system_default != nullptr) {
      EXPECT_EQ(box->itemText(0), QString::fromUtf8(c.system_default));
    }
    EXPECT_EQ(box->itemText(0), qtui::to_qstring(qtui::ui_text(qtui::UiTextId::LanguageSystem, c.language)));
  }();
}

TEST_F(LanguageDialogTest, OtherAppMenuCommandsAreUnsupported) {
  auto service = make_service();
  // No steps are prepared, since the handler must refuse the command without opening a window. Its
  // status 1 differs from 3 for a failed save and 5 for a cancel.
  const auto result = handle_app_menu_command(*service, {qtui::MainWindowCommand::printer_settings, {}}, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.key, "product_gui_runtime.app_menu_unsupported");
  EXPECT_EQ(result.message, "Unsupported application menu command.");
}

}  // namespace
}  // namespace qor::test
