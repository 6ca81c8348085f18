// The first-launch offer of the colour configurations beside the program:
// which options it shows, what it imports, the answer file it leaves and
// the runs that end before asking.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "color/color_config_package.h"
#include "core/build_info.h"
#include "core/text_encoding.h"
#include "gui/common/platform_services.h"
#include "gui/runtime/first_launch_color_config.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/text/builtin_texts.h"
#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "support/qt/shown_texts.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QPushButton>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// The English caption. The language test at the end asserts that its own caption differs from this
// one before it relies on it.
const QString kCaption = "ZELVO Color Config";

// Each test gets its own program folder, into which ship() puts packages. The runtime is pointed
// at that folder, so a test decides what is offered by what it ships before calling offer().
class FirstLaunchOfferTest : public DialogTest {
 protected:
  // program_ is filled when the fixture is constructed, so the folder already exists here. The
  // override has to be set before ship(), which asks the runtime for the package path.
  void SetUp() override {
    DialogTest::SetUp();
    rt::set_executable_dir_override(program_);
  }
  // Clears the override before the base class cleans up, so that later tests do not look for
  // packages in this test's folder.
  void TearDown() override {
    rt::set_executable_dir_override({});
    DialogTest::TearDown();
  }
  // The offered package `index` (0 or 1) in "color_configs": a real one
  // whose curves carry `limit`, or a file that is not a package.
  fs::path ship(std::size_t index, float limit, bool valid = true) {
    const fs::path path = rt::bundled_color_config_path(rt::builtin_color_configs()[index]);
    fs::create_directories(path.parent_path());
    if (!valid) {
      write_text(path, "not a package");
      return path;
    }
    RipSettings settings;
    // The limit serves as a mark: after an import, a test reads it back from the settings to see
    // that this package's curves arrived, for example 190 from the second package.
    for (auto& curve : settings.channel_curves) curve.limit = limit;
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot be
    // used in a function that returns a path.
    EXPECT_TRUE(export_color_config_package(path.string(), settings, JobSettings{}));
    return path;
  }
  static std::string label(std::size_t index) {
    return rt::builtin_color_config_display_name(rt::builtin_color_configs()[index]);
  }
  // Includes Cancel along with the package buttons and keeps the order in which findChildren
  // returns them, so the comparisons check which buttons exist and also how they are ordered.
  static std::vector<QString> option_buttons(QWidget* dialog) {
    std::vector<QString> out;
    for (auto* button : dialog->findChildren<QPushButton*>()) out.push_back(button->text());
    return out;
  }
  static std::string answer_path() { return rt::first_launch_color_config_prompt_path(); }
  // An empty step list is for runs that have to end without a dialog, since there is then nothing
  // to answer one.
  static qtui::CommandResult offer(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return offer_bundled_color_config(areas, {}); });
  }

  // GoogleTest constructs a new fixture for each test, so this initialiser makes a separate folder
  // each time and no package carries over.
  fs::path program_ = make_temp_dir("program");
};

TEST_F(FirstLaunchOfferTest, ASkipWritesTheAnswerAndTheNextStartAsksNoMore) {
  ship(0, 201.0f);
  ship(1, 202.0f);
  auto service = make_service();
  std::vector<QString> buttons;
  const auto skipped = offer(*service, {on_window(kCaption, [&](QWidget* dialog) {
                               buttons = option_buttons(dialog);
                               // Cancel counts as an answer here: the result has status 0 and the
                               // choice is written down, unlike the settings dialogs, where a
                               // cancel gives status 5.
                               click_button(dialog, "Cancel");
                             })});
  EXPECT_EQ(buttons, (std::vector<QString>{QString::fromStdString(label(0)), QString::fromStdString(label(1)),
                                           "Cancel"}));
  EXPECT_EQ(skipped.status, 0) << skipped.message;
  EXPECT_EQ(skipped.key, "product_gui_runtime.first_launch_color_config_skipped");
  EXPECT_EQ(skipped.message, "Bundled color config offer skipped.");
  const BuildInfo build = current_build_info();
  // Compared byte for byte, which fixes the key order, the two-space indent and the lack of a
  // final newline. The version and build come from the running build, so the test does not need
  // changing with each release.
  EXPECT_EQ(bytes_of(answer_path()), "{\n  \"app_version\": \"" + build.version + "\",\n  \"build_id\": \"" +
                                         build.build_id + "\",\n  \"choice\": \"skipped\",\n  \"schema_version\": 1\n}");

  // Both packages are still in place, so the written answer is what ends this run. Its message is
  // the same as for a skip, and the key tells the two apart.
  const auto again = offer(*service, {});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.key, "product_gui_runtime.first_launch_color_config_already_decided");
  EXPECT_EQ(again.message, "Bundled color config offer skipped.");
}

TEST_F(FirstLaunchOfferTest, WithOnlyTheSecondPackageItsOneButtonImportsIt) {
  // The first package is left out, so the button list has to shrink to the second one and Cancel
  // instead of showing an option with no file behind it.
  ship(1, 190.0f);
  auto service = make_service();
  std::vector<QString> buttons;
  const auto result = offer(*service, {on_window(kCaption, [&](QWidget* dialog) {
                              buttons = option_buttons(dialog);
                              click_button(dialog, QString::fromStdString(label(1)));
                            })});
  EXPECT_EQ(buttons, (std::vector<QString>{QString::fromStdString(label(1)), "Cancel"}));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.first_launch_color_config_imported");
  EXPECT_EQ(result.message, "Bundled color config imported.");
  EXPECT_EQ(load_rip_settings().channel_curves[0].limit, 190.0f);
  // The import has to reach the running service as well as the file, so that the new curves apply
  // without a restart.
  EXPECT_EQ(service->settings().rip_settings().channel_curves[0].limit, 190.0f);
  // An import stores a name for the chosen package in the same field that holds "skipped" or
  // "import_failed" in other runs. With no answer file, value_or turns the search into a plain
  // failure.
  EXPECT_NE(bytes_of(answer_path()).value_or("").find("\"choice\": \"inkbank\""), std::string::npos);
}

TEST_F(FirstLaunchOfferTest, AnOfferedFileThatIsNoPackageIsRememberedAsFailed) {
  // The limit has no effect when valid is false. The file exists, so its button is offered, and
  // its contents are found wrong when the import is tried.
  ship(0, 0.0f, false);
  auto service = make_service();
  const auto result = offer(*service, {on_window(kCaption, [&](QWidget* dialog) {
                              click_button(dialog, QString::fromStdString(label(0)));
                            })});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.import_color_config_failed");
  EXPECT_EQ(result.message, "Bundled color config import failed.");
  // A failed import is written down too, in the same file that makes a later start count as
  // decided.
  EXPECT_NE(bytes_of(answer_path()).value_or("").find("\"choice\": \"import_failed\""), std::string::npos);
}

TEST_F(FirstLaunchOfferTest, NoPackagesOrAFolderAtTheAnswerPathEndTheOfferBeforeAsking) {
  auto service = make_service();
  const auto missing = offer(*service, {});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.key, "product_gui_runtime.first_launch_color_config_missing");
  EXPECT_EQ(missing.message, "Bundled color config offer skipped.");
  const auto lines = service->runtime_state().messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[WARN] Bundled color config prompt skipped: color_configs not found."),
            lines.end());
  // Finding no packages leaves no answer behind, so the offer can still be made on a later start
  // once packages are there. The second half of this test depends on that.
  EXPECT_FALSE(fs::exists(answer_path()));

  ship(0, 201.0f);
  // A folder at the answer path counts as a decision already made, though it holds no choice to
  // read. A package has been shipped just before, so the run cannot end for lack of one.
  fs::create_directories(answer_path());
  const auto decided = offer(*service, {});
  EXPECT_EQ(decided.key, "product_gui_runtime.first_launch_color_config_already_decided");
}

// In another language the offer and its answer read in it, the names of the
// configurations as they are.
TEST_F(FirstLaunchOfferTest, TheOfferAndItsAnswerReadInTheChosenLanguage) {
  ScopedEnv lang("QOR_UI_LANG_DIR", committed_lang_dir().string().c_str());
  // The reset comes after the variable is set, so that texts loaded by an earlier test are not
  // used in place of those from the committed folder.
  qtui::ui_catalogue_reset_for_tests();
  ship(0, 201.0f);
  ship(1, 202.0f);
  RipSettings settings = load_rip_settings();
  settings.ui_language = "fr";
  ASSERT_TRUE(save_rip_settings(settings));
  auto service = make_service();
  const auto french = [](qtui::UiTextId id) { return QString::fromStdString(qtui::ui_text(id, qtui::UiLanguage::french)); };
  const QString caption = french(qtui::UiTextId::FirstLaunchColorConfigCaption);
  // If the French texts failed to load and English came back, the later comparisons would match
  // English against English. This stops the test before that can happen.
  ASSERT_NE(caption, kCaption);
  std::vector<QString> buttons;
  QStringList labels;
  const auto skipped = offer(*service, {on_window(caption, [&](QWidget* dialog) {
                               buttons = option_buttons(dialog);
                               for (auto* label : dialog->findChildren<QLabel*>()) labels << label->text();
                               click_button(dialog, french(qtui::UiTextId::CommonCancel));
                             })});
  EXPECT_EQ(buttons, (std::vector<QString>{QString::fromStdString(label(0)), QString::fromStdString(label(1)),
                                           french(qtui::UiTextId::CommonCancel)}));
  EXPECT_EQ(labels, QStringList{french(qtui::UiTextId::FirstLaunchColorConfigPrompt)});
  EXPECT_NE(labels.value(0).toStdString(), qtui::builtin_english_text(qtui::UiTextId::FirstLaunchColorConfigPrompt));
  EXPECT_EQ(skipped.key, "product_gui_runtime.first_launch_color_config_skipped");
  EXPECT_EQ(QString::fromStdString(skipped.message), french(qtui::UiTextId::FirstLaunchColorConfigSkipped));
  EXPECT_NE(skipped.message, "Bundled color config offer skipped.");
  // Drops the texts loaded for this test, so the next one does not start with them.
  qtui::ui_catalogue_reset_for_tests();
}

}  // namespace
}  // namespace qor::test
