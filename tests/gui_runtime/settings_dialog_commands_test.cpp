// The settings dialog commands over a scripted door: what each dialog is
// asked, what is saved after OK and nothing after Cancel, without Qt.

#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui_runtime/runtime_service_fixture.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "settings/sibling_files.h"
#include "support/text_file.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// Answers what each case sets; an unset answer is Cancel. Every call is
// noted by the dialog's name.
class ScriptedDoor : public rt::SettingsDialogDoor {
 public:
  // Notes are added in call order and stay until a test clears them, so a comparison with the
  // whole vector also catches an extra or repeated dialog.
  std::vector<std::string> calls;
  // These three answers are functions because their tests look at the request or build the answer
  // from it; the plain optionals below give a fixed answer.
  std::function<std::optional<qtui::PrinterSettingsDialogResult>(const qtui::PrinterSettingsDialogRequest&)> printer;
  std::function<std::optional<qtui::OutputDialogValues>(const rt::OutputDialogRequest&)> output;
  std::function<std::optional<qtui::JobSettingsDialogResult>(const qtui::JobSettingsDialogRequest&)> job;
  std::optional<rt::LanguageDialogAnswer> language;
  std::optional<rt::ChannelColorMapOutput> color_map_choice;
  std::optional<std::string> folder;
  std::optional<std::string> file;
  std::optional<qtui::UiLanguage> whats_new_language;
  std::optional<qtui::UiLanguage> about_language;
  // Progress requests are kept whole here and add no entry to calls.
  std::vector<rt::ChannelColorMapProgressRequest> progress;

  std::optional<qtui::PrinterSettingsDialogResult> run_printer_settings_dialog(
      std::uintptr_t, const qtui::PrinterSettingsDialogRequest& request) override {
    calls.push_back("printer");
    // Calling an empty std::function throws, so an unset handler is turned into nullopt, which is
    // Cancel, before the call.
    return printer ? printer(request) : std::nullopt;
  }
  std::optional<qtui::OutputDialogValues> run_output_dialog(std::uintptr_t,
                                                            const rt::OutputDialogRequest& request) override {
    calls.push_back("output");
    return output ? output(request) : std::nullopt;
  }
  std::optional<qtui::JobSettingsDialogResult> run_job_settings_dialog(
      std::uintptr_t, const qtui::JobSettingsDialogRequest& request) override {
    calls.push_back("job");
    return job ? job(request) : std::nullopt;
  }
  std::optional<FilenameCopiesSettings> run_filename_copies_dialog(std::uintptr_t,
                                                                   const rt::FilenameCopiesDialogRequest&) override {
    calls.push_back("filename copies");
    // There is no member to script this answer, so the dialog can only be cancelled.
    return std::nullopt;
  }
  std::optional<rt::LanguageDialogAnswer> run_language_dialog(std::uintptr_t,
                                                              const rt::LanguageDialogRequest&) override {
    calls.push_back("language");
    return language;
  }
  std::optional<ImageProcessingSettings> run_image_processing_dialog(
      std::uintptr_t, const rt::ImageProcessingDialogRequest&) override {
    calls.push_back("image processing");
    return std::nullopt;
  }
  std::optional<HotFolderSettings> run_hot_folder_dialog(std::uintptr_t,
                                                         const rt::HotFolderDialogRequest& request) override {
    // The note also records whether the request carried ops. A null pointer changes the name, and
    // the comparison with "hot folder" then fails.
    calls.push_back(request.ops != nullptr ? "hot folder" : "hot folder without ops");
    return std::nullopt;
  }
  std::optional<rt::NestingDialogAnswer> run_nesting_settings_dialog(
      std::uintptr_t, const qtui::NestingDialogValues&) override {
    calls.push_back("nesting");
    return std::nullopt;
  }
  std::optional<RipPerformanceSettings> run_rip_performance_dialog(
      std::uintptr_t, const qtui::PerformanceSettingsDialogRequest&) override {
    calls.push_back("performance");
    return std::nullopt;
  }
  std::optional<SheetAnnotationSettings> run_sheet_labels_dialog(std::uintptr_t,
                                                                 const rt::SheetLabelsDialogRequest&) override {
    calls.push_back("sheet labels");
    return std::nullopt;
  }
  std::optional<rt::EditSizeDialogAnswer> run_edit_size_dialog(std::uintptr_t,
                                                               const rt::EditSizeDialogRequest&) override {
    calls.push_back("edit size");
    return std::nullopt;
  }
  bool run_about_dialog(std::uintptr_t, qtui::UiLanguage language) override {
    calls.push_back("about");
    // The language is kept so that a test can tell which one the command passed; it stays empty if
    // the dialog was not opened.
    about_language = language;
    return false;
  }
  void run_whats_new_dialog(std::uintptr_t, qtui::UiLanguage language) override {
    calls.push_back("whats new");
    whats_new_language = language;
  }
  bool run_update_dialog(std::uintptr_t, const rt::UpdateDialogCallbacks&) override {
    calls.push_back("update");
    return false;
  }
  std::optional<rt::ChannelColorMapOutput> run_channel_color_map_choice(std::uintptr_t, qtui::UiLanguage) override {
    calls.push_back("color map choice");
    return color_map_choice;
  }
  std::optional<std::string> choose_folder(std::uintptr_t, const rt::FolderChoiceRequest&) override {
    calls.push_back("folder");
    return folder;
  }
  std::optional<std::string> choose_save_file(std::uintptr_t, const rt::FileChoiceRequest& request) override {
    // The suggested name is part of the note, which tells one export command from another. Its
    // characters are copied one by one into a narrow string.
    calls.push_back("save file " + std::string(request.default_name.begin(), request.default_name.end()));
    return file;
  }
  std::optional<std::string> choose_open_file(std::uintptr_t, const rt::FileChoiceRequest&) override {
    calls.push_back("open file");
    // The open and save choosers share this one answer, so a test that sets file answers both.
    return file;
  }
  // Runs the work inline, as the progress box would off the window's thread.
  rt::ProgressOutcome run_channel_color_map_progress(std::uintptr_t, const rt::ChannelColorMapProgressRequest& request,
                                                     rt::CancellableWork work) override {
    // The request is recorded before the work starts, so it is there even if the work throws.
    progress.push_back(request);
    rt::ProgressOutcome outcome;
    try {
      // The callback passed to the work answers false each time, so the work is not asked to stop.
      // It has finished when this call returns, and a test can look at its files straight away.
      work([] { return false; });
    } catch (const std::exception& error) {
      // A standard exception becomes the outcome's error text; any other type passes through to
      // the caller.
      outcome.error = error.what();
    }
    return outcome;
  }
  bool run_wizard_chart_print(const rt::WizardChartPrint& print,
                              const std::function<void(const std::string&)>& status) override {
    calls.push_back("wizard print");
    return print(status, {});
  }
};

class SettingsDialogCommandsTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    install();
    // The door is put into a copy of the current seams, taken after install(), so the other seams
    // stay as they were. Starting from an empty RuntimeSeams would drop them.
    rt::RuntimeSeams seams = rt::runtime_seams();
    seams.settings_dialog_door = door_;
    rt::install_runtime_seams(std::move(seams));
  }

  static std::optional<std::string> bytes_of(const std::string& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    return read_text(path);
  }

  // The fixture and the installed seams hold the same object, so a test can change its answers at
  // any time, even after the service is built.
  std::shared_ptr<ScriptedDoor> door_ = std::make_shared<ScriptedDoor>();
};

TEST_F(SettingsDialogCommandsTest, EveryDialogCancelledAnswersItsCancelKeyAndWritesNoFile) {
  using Service = RuntimeUnderTest;
  // dialog is the exact note expected in calls, run issues the command, and key is what the
  // command must answer when the door returns Cancel.
  struct Case {
    const char* dialog;
    std::function<qtui::CommandResult(Service&)> run;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"printer", [](Service& s) { return show_printer_settings_with_result(s, {}); },
       "product_gui_runtime.printer_cancelled"},
      {"output", [](Service& s) { return show_output_settings_with_result(s, {}); },
       "product_gui_runtime.output_cancelled"},
      {"job", [](Service& s) { return show_default_job_settings_with_result(s, {}); },
       "product_gui_runtime.default_job_cancelled"},
      {"filename copies", [](Service& s) { return show_filename_copies_with_result(s, {}); },
       "product_gui_runtime.filename_copies_cancelled"},
      {"language", [](Service& s) { return handle_app_menu_command(s, {qtui::MainWindowCommand::language, {}}, {}); },
       "product_gui_runtime.language_cancelled"},
      {"image processing", [](Service& s) { return show_image_processing_with_result(s, {}); },
       "product_gui_runtime.image_processing_cancelled"},
      {"hot folder", [](Service& s) { return show_hot_folder_with_result(s, {}); },
       "product_gui_runtime.hotfolder_cancelled"},
      {"nesting", [](Service& s) { return show_nesting_settings_with_result(s, {}); },
       "product_gui_runtime.nesting_cancelled"},
      {"performance", [](Service& s) { return show_rip_performance_with_result(s, {}); },
       "product_gui_runtime.performance_cancelled"},
      {"sheet labels", [](Service& s) { return show_sheet_labels_with_result(s, {}); },
       "product_gui_runtime.sheet_labels_cancelled"},
      {"save file color_config.qorcolor", [](Service& s) { return export_color_config(s, {}); },
       "product_gui_runtime.export_color_config_cancelled"},
      {"open file", [](Service& s) { return import_color_config_command(s, {}); },
       "product_gui_runtime.import_color_config_cancelled"},
      {"save file linearization.qorlin", [](Service& s) { return export_linearization(s, {}); },
       "product_gui_runtime.export_linearization_cancelled"},
      {"open file", [](Service& s) { return import_linearization(s, {}); },
       "product_gui_runtime.import_linearization_cancelled"},
  };
  Service service;
  // The preview is marked once, before the loop, so the single check after it covers all the
  // cases: a rebuild by any of them would show there.
  mark_preview_stale(service);
  for (const Case& c : cases) {
    // Without this the notes of earlier cases would still be in the vector and the exact
    // comparison would fail.
    door_->calls.clear();
    const qtui::CommandResult result = c.run(service);
    EXPECT_EQ(result.key, c.key) << c.dialog;
    // Both import commands leave the same "open file" note, so for them it is the result key that
    // tells the commands apart.
    EXPECT_EQ(door_->calls, std::vector<std::string>{c.dialog}) << c.dialog;
  }
  // Building the service and reading defaults must not create these files either, since they are
  // checked after everything has run.
  EXPECT_FALSE(fs::exists(rip_settings_path()));
  EXPECT_FALSE(fs::exists(job_settings_path()));
  EXPECT_FALSE(fs::exists(hotfolder_settings_path()));
  EXPECT_FALSE(preview_rebuilt(service));
}

// Three widths tell the possible outcomes apart: 22 is on disk when the dialog opens, 24 is
// written while it is open and 30 is in its answer. Ending at 24 means that the settings were read
// again after OK and the answer's width was dropped; 22 or 30 would mean that a stale or a whole
// answer was saved.
TEST_F(SettingsDialogCommandsTest, PrinterSettingsTakeOnlyThePrinterFieldsOverWhatIsOnDiskWhenTheDialogCloses) {
  JobSettings initial;
  initial.sheet_width_in = 22.0f;
  ASSERT_TRUE(save_job_settings(initial));
  door_->printer = [](const qtui::PrinterSettingsDialogRequest& request) {
    EXPECT_FLOAT_EQ(request.job_settings.sheet_width_in, 22.0f);
    // Someone else widens the sheet while the dialog is open.
    JobSettings meanwhile = load_job_settings(load_rip_settings());
    meanwhile.sheet_width_in = 24.0f;
    EXPECT_TRUE(save_job_settings(meanwhile));
    qtui::PrinterSettingsDialogResult result;
    result.job_settings = request.job_settings;
    // The flag is flipped rather than set, so the saved value must differ from the initial one
    // whatever the default is.
    result.job_settings.extra_output_channels_enabled = !request.job_settings.extra_output_channels_enabled;
    result.job_settings.sheet_width_in = 30.0f;  // not a printer field
    return result;
  };
  RuntimeUnderTest service;
  const qtui::CommandResult result = show_printer_settings_with_result(service, {});
  EXPECT_EQ(result.key, "product_gui_runtime.printer_settings_dialog");
  const JobSettings saved = load_job_settings(load_rip_settings());
  EXPECT_FLOAT_EQ(saved.sheet_width_in, 24.0f);
  EXPECT_NE(saved.extra_output_channels_enabled, initial.extra_output_channels_enabled);
}

TEST_F(SettingsDialogCommandsTest, TheColorMapAskedForByThePrinterDialogIsSavedIntoTheChosenFolder) {
  const fs::path folder = make_temp_dir("color_map");
  // The true in the second member is the request for the color map. The settings go back
  // unchanged, so each run below gets as far as the color map question.
  door_->printer = [](const qtui::PrinterSettingsDialogRequest& request) {
    return qtui::PrinterSettingsDialogResult{request.job_settings, true};
  };
  RuntimeUnderTest service;

  // Cancel at the question, then at the folder chooser, then saved.
  EXPECT_EQ(show_printer_settings_with_result(service, {}).key, "product_gui_runtime.channel_color_map_cancelled");
  // Answers are added one at a time, so each run gets one step further: first no choice, then a
  // choice without a folder, then both.
  door_->color_map_choice = rt::ChannelColorMapOutput::save_to_folder;
  EXPECT_EQ(show_printer_settings_with_result(service, {}).key,
            "product_gui_runtime.channel_color_map_folder_cancelled");
  door_->folder = folder.string();
  const qtui::CommandResult saved = show_printer_settings_with_result(service, {});
  EXPECT_EQ(saved.key, "product_gui_runtime.channel_color_map_saved") << saved.message;
  // Three runs but one progress request: the two cancelled ones stopped before any work began.
  ASSERT_EQ(door_->progress.size(), 1u);
  // Saving into a folder sends nothing, so the request names no target.
  EXPECT_TRUE(door_->progress[0].send_target.empty());
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(folder)) written.push_back(entry.path().filename());
  ASSERT_EQ(written.size(), 1u);
  // Only the stem is compared, which leaves the file's extension open.
  EXPECT_EQ(written[0].stem(), "channel_color_map");
}

TEST_F(SettingsDialogCommandsTest, ARowOverrideIsAskedForByRowKindAndStoredOrRemovedAsTheDialogAnswers) {
  RuntimeUnderTest service;
  // The rows are a plain file, a nest, and a file inside that nest, which names n1 as its parent.
  service.preparation().assign({preparation_row("f1", "file", {}, "logo.png"), preparation_row("n1", "nest"),
                              preparation_row("n1f", "nest_file", "n1")});
  EXPECT_EQ(show_job_settings_for_row_with_result(service, "gone", {}).key,
            "product_gui_runtime.job_settings_target_missing");
  EXPECT_EQ(show_job_settings_for_row_with_result(service, "n1f", {}).key,
            "product_gui_runtime.job_settings_nested_file_unsupported");
  // An unknown row and a file inside a nest are both refused before any dialog opens, each with
  // its own key.
  EXPECT_TRUE(door_->calls.empty());

  std::vector<qtui::JobSettingsDialogRequest> asked;
  // The handler captures this by reference, so setting it to false further down changes what the
  // same handler answers.
  bool apply = true;
  door_->job = [&](const qtui::JobSettingsDialogRequest& request) {
    // The requests are copied because the reference is good only during the call, while the checks
    // come at the end.
    asked.push_back(request);
    qtui::JobSettingsDialogResult result;
    result.apply = apply;
    JobSettingsOverride fields;
    fields.extra_output_channels_enabled = true;
    // The fields are filled even when apply is false, so the removal below has to follow from
    // apply and not from an empty override.
    result.override_fields = fields;
    return result;
  };
  // Each answer redraws the preview.
  mark_preview_stale(service);
  EXPECT_EQ(show_job_settings_for_row_with_result(service, "f1", {}).message, "Job settings override applied.");
  EXPECT_TRUE(preview_rebuilt(service));
  // Asserted, because at() on the next line throws if the row has no entry.
  ASSERT_TRUE(service.row_stores().row_job_settings().count("f1"));
  EXPECT_EQ(service.row_stores().row_job_settings().at("f1").extra_output_channels_enabled, std::optional<bool>(true));
  // Marked again before each answer, so that every rebuild check stands for the command just run
  // and not for an earlier one.
  mark_preview_stale(service);
  EXPECT_EQ(show_job_settings_for_row_with_result(service, "n1", {}).key, "product_gui_runtime.job_settings");
  EXPECT_TRUE(preview_rebuilt(service));
  // From here the dialog answers without apply, which takes the override stored for f1 away again.
  apply = false;
  mark_preview_stale(service);
  EXPECT_EQ(show_job_settings_for_row_with_result(service, "f1", {}).message, "Job settings override removed.");
  EXPECT_TRUE(preview_rebuilt(service));
  EXPECT_FALSE(service.row_stores().row_job_settings().count("f1"));

  // One request for each accepted row command; the two refused ones added none. The size is
  // asserted before the entries are indexed.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].mode, qtui::JobSettingsDialogMode::file_override);
  EXPECT_FALSE(asked[0].existing_override.has_value());
  EXPECT_EQ(asked[1].mode, qtui::JobSettingsDialogMode::nest_override);
  // The third request is for f1 again and must carry the override stored by the first, whose own
  // request had none.
  EXPECT_TRUE(asked[2].existing_override.has_value());
}

TEST_F(SettingsDialogCommandsTest, OutputAndLanguageAnswersAreStoredInTheirCanonicalForm) {
  door_->output = [](const rt::OutputDialogRequest& request) {
    // Starting from the request's values leaves the fields that are not under test as they were.
    qtui::OutputDialogValues values = request.values;
    values.output_target = "TCP-ish";
    values.output_tcp_host.clear();
    values.output_tcp_port = 0;
    return values;
  };
  // Both parts are saved in short form: russian as "ru" and "Millimeters" as "mm".
  door_->language = rt::LanguageDialogAnswer{qtui::UiLanguage::russian, "Millimeters"};
  RuntimeUnderTest service;
  EXPECT_EQ(show_output_settings_with_result(service, {}).key, "product_gui_runtime.settings_output");
  EXPECT_EQ(handle_app_menu_command(service, {qtui::MainWindowCommand::language, {}}, {}).key,
            "product_gui_runtime.language");
  // Loaded once after both commands, so it also shows that saving the language kept the output
  // values saved just before.
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.output_target, "file");
  EXPECT_EQ(saved.output_tcp_host, "127.0.0.1");
  EXPECT_EQ(saved.output_tcp_port, 9100);
  EXPECT_EQ(saved.ui_language, "ru");
  EXPECT_EQ(saved.display_units, "mm");
  // The next dialog speaks the saved language.
  (void)handle_app_menu_command(service, {qtui::MainWindowCommand::whats_new, {}}, {});
  EXPECT_EQ(door_->whats_new_language, std::optional<qtui::UiLanguage>(qtui::UiLanguage::russian));
}

// A first start (no settings file yet) on a Russian system: every dialog
// speaks Russian, and saving one keeps following the system instead of
// writing English for the operator; About speaks it too.
TEST_F(SettingsDialogCommandsTest, AFirstStartsDialogsFollowTheSystemsLanguageAndSaveNoLanguage) {
  // The other variables are cleared because they take precedence over LANG, and a value from the
  // machine running the test would decide the language instead.
  const ScopedEnv lang({{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANGUAGE", nullptr}});
  // Removing a file that does not exist is no error, so this holds whether or not the fixture made
  // one.
  std::filesystem::remove(rip_settings_path());
  // Stays empty unless the dialog is opened, so the comparison below also fails if the command
  // skips it.
  std::optional<qtui::UiLanguage> asked;
  door_->output = [&asked](const rt::OutputDialogRequest& request) {
    asked = request.language;
    return std::optional<qtui::OutputDialogValues>(request.values);
  };
  RuntimeUnderTest service;
  EXPECT_EQ(show_output_settings_with_result(service, {}).key, "product_gui_runtime.settings_output");
  EXPECT_EQ(asked, std::optional<qtui::UiLanguage>(qtui::UiLanguage::russian));
  // The dialog was shown in Russian, yet "system" is saved and not "ru", so a later change of the
  // system's language still takes effect.
  EXPECT_EQ(load_rip_settings().ui_language, "system");
  (void)handle_app_menu_command(service, {qtui::MainWindowCommand::about, {}}, {});
  EXPECT_EQ(door_->about_language, std::optional<qtui::UiLanguage>(qtui::UiLanguage::russian));
}

}  // namespace
}  // namespace qor::test
