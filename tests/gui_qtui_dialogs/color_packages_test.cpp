// The Color menu's package commands: export and import of colour-config and
// linearization packages through their file dialogs, what an import saves,
// reports and refreshes, and that a failed save leaves the settings as they were.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "color/color_config_package.h"
#include "core/file_paths.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/settings_dialog_commands.h"
#include "settings/icc_settings.h"
#include "support/icc_fixtures.h"
#include "support/temp_dir.h"

#include <QFileDialog>
#include <QLineEdit>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// Answers the file dialog titled `title` with `path` (or cancels it).
ModalStep choose_file(const QString& title, const std::string& path) {
  // The path is copied into the step, since the dialog opens after this function has returned.
  return on_window(title, [path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // An empty path asks for the cancel branch, which leaves without touching the name field.
    if (path.empty()) {
      dialog->reject();
      return;
    }
    // As pasted: typing would open the name completer's popup.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept");  // protected in QFileDialog
  });
}

// Twenty curves nobody would have by chance.
ChannelCurves distinct_curves() {
  ChannelCurves curves;
  // Curve 0 gets limit 200 and gamma 1.0, curve 3 gets 203 and 1.15. Each position has its own
  // pair, so lost, swapped or shifted curves do not compare equal.
  for (std::size_t i = 0; i < curves.size(); ++i) {
    curves[i].limit = 200.0f + static_cast<float>(i);
    curves[i].gamma = 1.0f + 0.05f * static_cast<float>(i);
  }
  return curves;
}

// Takes a command through its file dialog and gives access to what it left behind. Most tests
// change the running curves, write a package, disturb the curves and import again, then compare
// both the saved file and the running service with the curves they started from.
class ColorPackagesTest : public DialogTest {
 protected:
  // Swaps the arguments of run_with_steps() so that a test names the command first and then the
  // dialogs it will meet.
  qtui::CommandResult run(const std::function<qtui::CommandResult()>& command, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), command);
  }
  // Picks the profile lines out of the runtime's messages and keeps their order, which the
  // round-trip test relies on.
  std::vector<std::string> profile_lines(const gui::runtime::RuntimeAreas& areas) const {
    std::vector<std::string> out;
    for (const auto& line : areas.runtime_state().messages()) {
      if (line.rfind("Imported ICC profile: ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  // Initialised with the fixture object, so before SetUp() runs. GoogleTest builds a new object
  // for each test, which gives each one its own folder.
  fs::path dir = make_temp_dir("packages");
};

TEST_F(ColorPackagesTest, AColorConfigRoundTripsItsCurvesAndProfilesAndRebuildsThePreview) {
  // Job settings naming two profiles, so that the package carries both.
  write_srgb_profile((dir / "in_rgb.icc").string());
  write_output_profile((dir / "press.icc").string(), 4);
  JobSettings job;
  job.icc.enabled = true;
  job.icc.input_rgb_profile = (dir / "in_rgb.icc").string();
  job.icc.output_profile = (dir / "press.icc").string();
  // The job settings are on disk before the service is made and the export runs, so the export can
  // find the two profiles to pack.
  ASSERT_TRUE(save_job_settings(job));
  auto service = make_service();
  // The preview starts out stale, so the check after the import can tell whether the import
  // rebuilt it.
  mark_preview_stale(*service);
  service->settings().update_rip_settings([&](RipSettings& s) { s.channel_curves = distinct_curves(); });
  const std::string package = (dir / "shop.qorcolor").string();

  QStringList filters;
  // The step is written out here instead of using choose_file(), because it also has to read the
  // dialog's filters while the dialog is open.
  const auto exported = run([&] { return export_color_config(*service, {}); },
                            {on_window("Export Color Config", [&](QWidget* modal) {
                              auto* dialog = qobject_cast<QFileDialog*>(modal);
                              ASSERT_NE(dialog, nullptr);
                              filters = dialog->nameFilters();
                              dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(package));
                              QMetaObject::invokeMethod(dialog, "accept");
                            })});
  EXPECT_EQ(exported.status, 0) << exported.message;
  EXPECT_EQ(exported.key, "product_gui_runtime.export_color_config");
  EXPECT_EQ(exported.message, "Color config exported.");
  EXPECT_EQ(filters, (QStringList{"QOR Color Config (*.qorcolor)", "All Files (*)"}));
  // Stops here if no package was written, as the import below would then fail for the wrong
  // reason.
  ASSERT_TRUE(fs::is_regular_file(package));

  // The listed channels change afterwards; the import brings them back.
  service->settings().update_rip_settings([](RipSettings& s) {
    for (std::size_t i = 0; i < 5; ++i) s.channel_curves[i] = ChannelCurve{};
  });
  const auto imported =
      run([&] { return import_color_config_command(*service, {}); }, {choose_file("Import Color Config", package)});
  EXPECT_EQ(imported.status, 0) << imported.message;
  EXPECT_EQ(imported.key, "product_gui_runtime.import_color_config");
  EXPECT_EQ(imported.message, "Color config imported.");
  // The file and the running settings must both have the curves again; either one could be right
  // without the other.
  EXPECT_EQ(load_rip_settings().channel_curves, distinct_curves());
  EXPECT_EQ(service->settings().rip_settings().channel_curves, distinct_curves());
  EXPECT_TRUE(preview_rebuilt(*service));

  // One line per stored profile, in the order the report lists them (the rgb input first).
  const auto lines = profile_lines(*service);
  // A hard stop, because the next checks index both lines.
  ASSERT_EQ(lines.size(), 2u);
  const IccSettings icc = load_job_settings(load_rip_settings()).icc;
  EXPECT_EQ(lines[0], "Imported ICC profile: " + normalize_path_text(icc.input_rgb_profile));
  EXPECT_EQ(lines[1], "Imported ICC profile: " + normalize_path_text(icc.output_profile));
  // The stored path must lead to a real file, so the profile itself was unpacked and not just its
  // name taken over.
  EXPECT_TRUE(fs::is_regular_file(icc.input_rgb_profile));
  EXPECT_NE(icc.output_profile, job.icc.output_profile);  // the stored copy, not the original
}

TEST_F(ColorPackagesTest, AFileThatIsNoPackageFailsWithTheReadersErrorAndSavesNothing) {
  // Writes a settings file first, so that the comparison below is between two real files and not
  // between two missing ones.
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  const auto before = bytes_of(settings_path());
  const std::string not_package = (dir / "notes.qorcolor").string();
  // The ending matches the filter but the text is not JSON, so the refusal has to come from
  // reading the content.
  write_text(not_package, "these are not the curves");
  auto service = make_service();
  mark_preview_stale(*service);
  const auto result =
      run([&] { return import_color_config_command(*service, {}); }, {choose_file("Import Color Config", not_package)});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.import_color_config_failed");
  EXPECT_EQ(result.message, "Cannot parse color config JSON.");
  EXPECT_EQ(bytes_of(settings_path()), before);
  // There was no job file at the start, and a failed import must not leave one behind.
  EXPECT_FALSE(bytes_of(job_path()).has_value());
  EXPECT_FALSE(preview_rebuilt(*service));
}

// An import saves more than one file. When the settings file cannot be written, the ones saved
// before it have to return to their earlier state: an existing job file with its old bytes, and an
// ICC file that did not exist by being absent again.
TEST_F(ColorPackagesTest, AFailedLastSavePutsTheEarlierFilesBack) {
  auto service = make_service();
  mark_preview_stale(*service);
  service->settings().update_rip_settings([&](RipSettings& s) { s.channel_curves = distinct_curves(); });
  const std::string package = (dir / "good.qorcolor").string();
  // Written by the exporter directly, with no dialog, so the package is a valid one and the later
  // failure can come from saving alone.
  ASSERT_TRUE(export_color_config_package(package, service->settings().rip_settings(), JobSettings{}));

  // An old job file, no ICC settings file yet, and a settings file that cannot be written.
  JobSettings old_job;
  old_job.sheet_width_in = 13.0f;
  ASSERT_TRUE(save_job_settings(old_job));
  // The raw bytes are kept, not the parsed settings, so that even a rewrite in another form would
  // be noticed.
  const auto job_before = bytes_of(job_path());
  // A precondition for the check below: undoing the import here means removing a file, not
  // restoring one.
  ASSERT_FALSE(fs::exists(icc_settings_path()));
  // After this a directory stands at the settings path, as the check below confirms, so the file
  // cannot be written there.
  block_file(settings_path());
  // A copy, not a reference, so it keeps the curves from before the import whatever the service
  // does next.
  const RipSettings cached = service->settings().rip_settings();

  // Called without the file dialog. The "ok" and "key" given here must not show up in the result,
  // which has to carry the text and key of the failed save.
  const qtui::CommandResult result = gui::runtime::import_color_config_file(*service, package, "ok", "key");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.import_color_config_save_failed");
  EXPECT_EQ(result.message, "Color config imported, but settings could not be saved.");
  EXPECT_EQ(bytes_of(job_path()), job_before);
  EXPECT_FALSE(fs::exists(icc_settings_path()));
  EXPECT_TRUE(fs::is_directory(settings_path()));
  // The running settings must not move ahead of the file: with the save failed, the service keeps
  // its earlier curves.
  EXPECT_EQ(service->settings().rip_settings().channel_curves, cached.channel_curves);
  EXPECT_FALSE(preview_rebuilt(*service));
  // The failure is reported to the operator exactly once.
  EXPECT_EQ(notices_titled(*service, "Runtime command unavailable"), 1);
}

// A linearization carries the curves back as a colour config does, but here the preview has to
// stay stale. The second half uses the same command for a package of the wrong kind and for a save
// that fails.
TEST_F(ColorPackagesTest, ALinearizationRoundTripsWithoutRebuildingThePreview) {
  auto service = make_service();
  mark_preview_stale(*service);
  service->settings().update_rip_settings([&](RipSettings& s) { s.channel_curves = distinct_curves(); });
  const std::string package = (dir / "curves.qorlin").string();
  const auto exported =
      run([&] { return export_linearization(*service, {}); }, {choose_file("Export Linearization", package)});
  EXPECT_EQ(exported.key, "product_gui_runtime.export_linearization");
  EXPECT_EQ(exported.message, "Linearization exported.");

  // Curve 2 loses its limit of 202 and gamma of 1.1. One changed curve is enough to show that the
  // import wrote the curves back.
  service->settings().update_rip_settings([&](RipSettings& s) { s.channel_curves[2] = ChannelCurve{}; });
  const auto imported =
      run([&] { return import_linearization(*service, {}); }, {choose_file("Import Linearization", package)});
  EXPECT_EQ(imported.status, 0) << imported.message;
  EXPECT_EQ(imported.key, "product_gui_runtime.import_linearization");
  EXPECT_EQ(imported.message, "Linearization imported.");
  EXPECT_EQ(load_rip_settings().channel_curves, distinct_curves());
  EXPECT_EQ(service->settings().rip_settings().channel_curves, distinct_curves());
  EXPECT_FALSE(preview_rebuilt(*service));

  // A colour-config package is not a linearization file; a blocked settings file fails the save.
  const std::string color_config = (dir / "colour.qorcolor").string();
  // A valid package of the other kind, so the import is refused for its kind and not for damaged
  // content.
  ASSERT_TRUE(export_color_config_package(color_config, service->settings().rip_settings(), JobSettings{}));
  const auto wrong =
      run([&] { return import_linearization(*service, {}); }, {choose_file("Import Linearization", color_config)});
  EXPECT_EQ(wrong.status, 3);
  EXPECT_EQ(wrong.key, "product_gui_runtime.import_linearization_failed");
  EXPECT_FALSE(wrong.message.empty());
  EXPECT_NE(wrong.message, "Linearization import failed.");  // the reader's own words
  // Blocked just now, since the imports above needed a writable settings file.
  block_file(settings_path());
  // The same package was imported successfully above, so the blocked settings file is what makes
  // this run fail.
  const auto unsaved =
      run([&] { return import_linearization(*service, {}); }, {choose_file("Import Linearization", package)});
  EXPECT_EQ(unsaved.status, 3);
  EXPECT_EQ(unsaved.key, "product_gui_runtime.import_linearization_save_failed");
  EXPECT_EQ(unsaved.message, "Linearization imported, but settings could not be saved.");
}

TEST_F(ColorPackagesTest, CancellingAnyFileDialogAnswersItsCancelledKeyAndChangesNothing) {
  // A settings file must exist for the byte comparison at the end to mean something.
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  const auto before = bytes_of(settings_path());
  auto service = make_service();
  using Command = qtui::CommandResult (*)(gui::runtime::RuntimeAreas&, const qtui::UiWindowContext&);
  // The four commands share one signature, so a plain function pointer can run them in one loop. A
  // further command needs a row with its dialog title, key and message.
  const struct {
    Command command;
    QString title;
    const char* key;
    const char* message;
  } cases[] = {
      {&rt::export_color_config, "Export Color Config",
       "product_gui_runtime.export_color_config_cancelled", "Color config export cancelled."},
      {&rt::import_color_config_command, "Import Color Config",
       "product_gui_runtime.import_color_config_cancelled", "Color config import cancelled."},
      {&rt::export_linearization, "Export Linearization",
       "product_gui_runtime.export_linearization_cancelled", "Linearization export cancelled."},
      {&rt::import_linearization, "Import Linearization",
       "product_gui_runtime.import_linearization_cancelled", "Linearization import cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto result = run([&] { return c.command(*service, {}); }, {choose_file(c.title, "")});
    // A cancel answers 5, while the failed imports in the tests above answer 3, so a caller can
    // tell the two apart.
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.key, c.key);
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_EQ(bytes_of(settings_path()), before);
  // Nothing else writes into this folder here, so a cancelled export that still created its file
  // would be seen.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace qor::test
