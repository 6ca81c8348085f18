// The What's New command as the Help menu runs it: the notes beside the
// program when they belong to this build, else the reason there are none;
// the command answers completed in every case.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "core/build_info.h"
#include "gui/common/platform_services.h"
#include "gui/runtime/settings_dialog_calls.h"

#include <QLabel>
#include <QTextEdit>

namespace qor::test {
namespace {

// Gives each test a private folder that stands in for the program's own, so the release notes come
// from a file the test writes or leaves out. A case writes its file first and then calls
// run_command, which saves the language, makes a service, runs the command and reads the dialog
// while it is open.
class WhatsNewCommandTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    program_dir_ = make_temp_dir("program");
    gui::runtime::set_executable_dir_override(program_dir_);
  }
  void TearDown() override {
    // The override is set outside the fixture object and would otherwise still point at this
    // test's folder when the next test runs.
    gui::runtime::set_executable_dir_override({});
    DialogTest::TearDown();
  }
  void write_notes(const std::string& text) const { write_text(program_dir_ / "release_notes.json", text); }
  // `version` and `build_id` are put in quotes here, but `title` and `body` are inserted as raw
  // JSON. A caller can thus pass a quoted string such as "\"Notes\"" or an object with one text
  // per language. Nothing is escaped.
  static std::string notes_json(const std::string& version, const std::string& build_id, const std::string& title,
                                const std::string& body) {
    return "{\"schema_version\":1,\"version\":\"" + version + "\",\"build_id\":\"" + build_id +
           "\",\"title\":" + title + ",\"body\":" + body + "}";
  }

  struct Shown {
    QString heading;  // empty: no heading label
    QString body;
    qtui::CommandResult result;
  };
  // The language reaches the command only through the saved settings, so they must be written
  // before the command runs.
  Shown run_command(const std::string& language) {
    RipSettings settings;
    settings.ui_language = language;
    EXPECT_TRUE(save_rip_settings(settings));
    auto service = make_service();
    Shown shown;
    shown.result = run_with_steps({on_window("What's New",  // no built-in Russian caption
                                             [&](QWidget* dialog) {
                                               // The label may be absent; `heading` then stays
                                               // empty instead of failing the step.
                                               if (auto* h = dialog->findChild<QLabel*>("whatsNewHeading")) {
                                                 shown.heading = h->text();
                                               }
                                               shown.body = dialog->findChild<QTextEdit*>("whatsNewBody")->toPlainText();
                                               // Closes the dialog so the command can return; the
                                               // expected result is "completed" for this way of
                                               // closing too.
                                               QTest::keyClick(dialog, Qt::Key_Escape);
                                             })},
                                  [&] { return handle_app_menu_command(*service, {qtui::MainWindowCommand::whats_new, {}}, {}); });
    return shown;
  }

  std::filesystem::path program_dir_;
};

TEST_F(WhatsNewCommandTest, NotesOfThisBuildAreShownInTheInterfaceLanguageAndEveryOtherCaseSaysWhy) {
  const BuildInfo build = current_build_info();
  // The same path serves to remove the file and to build the expected message, which names the
  // full path.
  const std::string here = (program_dir_ / "release_notes.json").string();
  // Appending "1" to the real build id guarantees a mismatch whatever this build's id is. In the
  // matching cases the body has "default" and "ru" but no "en", so English falls back to "Faster
  // nesting." while Russian takes its own text. "[1,2]" is valid JSON but not an object, and is
  // reported through schema_version.
  const struct {
    const char* name;
    std::string file;  // empty: no file
    std::string language;
    QString heading;
    QString body;
  } cases[] = {
      {"no file", "", "en", "What's New", QString::fromStdString("Cannot open release notes file: " + here)},
      {"another build", notes_json(build.version, build.build_id + "1", "\"Notes\"", "\"Body\""), "en", "What's New",
       "Release notes do not match current app build."},
      {"this build", notes_json(build.version, build.build_id, "{\"en\":\"ZELVO 2.4\",\"ru\":\"ZELVO 2.4 ru\"}",
                                "{\"default\":\"Faster nesting.\",\"ru\":\"Быстрее.\"}"),
       "en", "ZELVO 2.4", "Faster nesting."},
      {"this build in Russian", notes_json(build.version, build.build_id, "{\"en\":\"ZELVO 2.4\",\"ru\":\"ZELVO 2.4 ru\"}",
                                           "{\"default\":\"Faster nesting.\",\"ru\":\"Быстрее.\"}"),
       "ru", "ZELVO 2.4 ru", QString::fromUtf8("Быстрее.")},
      {"not a document", "[1,2]", "en", "What's New", "Missing or invalid release-notes schema_version."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous case, so the cases do not depend on their order; removing a
    // file that does not exist is no error.
    std::filesystem::remove(here);
    if (!c.file.empty()) write_notes(c.file);
    const Shown shown = run_command(c.language);
    EXPECT_EQ(shown.heading, c.heading);
    EXPECT_EQ(shown.body, c.body);
    // The result is the same for every case: a missing or unsuitable file changes only what the
    // dialog shows.
    EXPECT_EQ(shown.result.status, 0);
    EXPECT_EQ(shown.result.key, "product_gui_runtime.whats_new_dialog");
    EXPECT_EQ(shown.result.message, "What's New dialog completed.");
  }
}

}  // namespace
}  // namespace qor::test
