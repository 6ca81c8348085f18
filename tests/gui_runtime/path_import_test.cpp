// The import of dropped paths: classification by the path's own status, the
// folder scan, the import order and selection, the telemetry lines and the
// result texts; and the window's road from a drop to an edited row.

#include "executor_fakes.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/path_import_jobs.h"
#include "gui/runtime/workspace/path_imports.h"
#include "hotfolder/hotfolder_settings.h"
#include "support/hotfolder_fixtures.h"
#include "support/import_fixtures.h"
#include "support/log_capture.h"
#include "support/manual_preview_launcher.h"
#include "support/png_fixtures.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { write_text(path, "x"); }

class PathImportTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    drop_ = make_temp_dir("drop");
    rt::reset_runtime_seams();
  }
  std::string telemetry() const { return read_text(rt::runtime_perf_telemetry_log_path()); }
  std::string at(const char* name) const { return (drop_ / name).string(); }
  // Polls as the window does until every path import in flight is done.
  static bool finish_path_imports(RuntimeUnderTest& service) {
    return wait_until([&] {
      (void)service.snapshot();
      return !service.path_imports().pending();
    }, std::chrono::seconds(60));
  }
  static bool ring_has(const gui::runtime::RuntimeAreas& areas, const std::string& line) {
    const auto messages = areas.runtime_state().messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }

  fs::path drop_;
};

TEST_F(PathImportTest, EmptyRequestsAndUnsupportedPathsAreRefusedWithoutASummaryLine) {
  RuntimeUnderTest service;
  const auto empty = import_paths(service, {}, {});
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.key, "product_gui_runtime.import_empty");
  EXPECT_EQ(empty.message, "Import request had no paths.");

  touch(drop_ / "notes.txt");
  fs::create_directories(drop_ / "zips");
  touch(drop_ / "zips" / "inner.zip");
  for (std::vector<std::string> paths : {std::vector<std::string>{"", ""},
                                         std::vector<std::string>{"", at("notes.txt"), at("zips"), "", ""}}) {
    const auto refused = import_paths(service, paths, {});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.key, "product_gui_runtime.import_no_supported_paths");
    EXPECT_EQ(refused.message, "No supported image, PDF, folder, or ZIP files were found.");
    EXPECT_EQ(service.runtime_state().notice.code, "");
  }
  EXPECT_EQ(telemetry().find("event=add_paths"), std::string::npos);
  EXPECT_TRUE(service.preparation().empty());
}

TEST_F(PathImportTest, AFolderOfThreeImagesIsScannedAndImported) {
  fs::create_directories(drop_ / "art" / "sub");
  touch(drop_ / "art" / "b.png");
  touch(drop_ / "art" / "sub" / "a.png");
  touch(drop_ / "art" / "C.PNG");
  touch(drop_ / "art" / "inner.zip");
  touch(drop_ / "art" / "readme.txt");
  RuntimeUnderTest service;
  mark_preview_stale(service);
  // The three metadata requests start (and are kept from running).
  service.workspace().set_hardware_threads([] { return 12u; });
  service.workspace().set_task_launcher([](rt::PreviewTask) { return std::future<void>{}; });
  const auto result = import_paths(service, {at("art")}, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.import_paths");
  EXPECT_EQ(result.message, "Import accepted: 0 direct file(s), 3 file(s) from folder(s), 0 ZIP archive(s).");
  // The folder's nest, its files in byte order.
  std::vector<std::string> sources;
  for (const auto& row : service.preparation().rows()) sources.push_back(row.kind + " " + row.subtitle);
  EXPECT_EQ(sources, (std::vector<std::string>{"nest box", "nest_file " + at("art") + "/C.PNG",
                                               "nest_file " + at("art") + "/b.png",
                                               "nest_file " + at("art") + "/sub/a.png"}));
  const std::string log = telemetry();
  EXPECT_NE(log.find("event=add_paths ms="), std::string::npos) << log;
  EXPECT_NE(log.find(" input_paths=1 direct_files=0 zip_files=0 folders=1 folder_images=3 selected_ids=0 prep_rows=4 "
                     "preview_pending=0 preview_active=3"),
            std::string::npos)
      << log;
  // No direct rows: the preview follows the selection as it is.
  EXPECT_TRUE(preview_rebuilt(service));
}

TEST_F(PathImportTest, DirectFilesAndArchivesAreTakenByTheirNames) {
  touch(drop_ / "A.PNG");
  touch(drop_ / "B.ZIP");
  touch(drop_ / "c.txt");
  RuntimeUnderTest service;
  const auto result = import_paths(service, {at("A.PNG"), at("B.ZIP"), at("c.txt"), at("x.tif")}, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "Import accepted: 2 direct file(s), 0 file(s) from folder(s), 1 ZIP archive(s).");
  ASSERT_TRUE(finish_path_imports(service));
  std::vector<std::string> titles;
  for (const auto& row : service.preparation().rows()) titles.push_back(row.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A.PNG", "x.tif"}));
  // The archive reached its importer, whose reader refused it.
  const auto messages = service.runtime_state().messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& line) {
    return line.rfind("ZIP import failed: " + at("B.ZIP") + " (", 0) == 0;
  })) << ::testing::PrintToString(messages);
  EXPECT_NE(telemetry().find("input_paths=4 direct_files=2 zip_files=1 folders=0"), std::string::npos);
}

// An archive is extracted off the UI thread and its rows come with the
// window's polls a bounded batch at a time; an import asked for meanwhile
// lands after it, and the messages and the selection are those of an import
// done in one go.
TEST_F(PathImportTest, AnArchiveComesInBatchesOfThePollsAndALaterImportWaitsBehindIt) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 1000; ++i) entries.emplace_back("p" + std::to_string(1000 + i) + ".png", "x");
  entries.emplace_back("../evil.png", "7");
  const std::string zip = write_named_zip(drop_ / "pack.zip", entries);
  touch(drop_ / "after.png");
  // Runs the two imports' preparations; the rows' preview tasks never run.
  ManualPreviewLauncher launcher;
  RuntimeUnderTest service;
  service.workspace().set_task_launcher(launcher.launcher());
  service.settings().update_hotfolder_settings(
      [&](HotFolderSettings& s) { s.archive_import_mode = HotFolderImportMode::import_to_list; });

  EXPECT_EQ(import_paths(service, {zip}, {}).message,
            "Import accepted: 0 direct file(s), 0 file(s) from folder(s), 1 ZIP archive(s).");
  EXPECT_EQ(import_paths(service, {at("after.png")}, {}).status, 0);
  // Neither call made a row: the archive was not read while they ran, and
  // the polls wait for its preparation.
  EXPECT_TRUE(service.preparation().empty());
  ASSERT_EQ(launcher.tasks.size(), 2u);
  (void)service.snapshot();
  EXPECT_TRUE(service.preparation().empty());
  launcher.run(0);
  launcher.run(1);

  std::size_t largest_batch = 0;
  bool progress_shown = false;
  ASSERT_TRUE(wait_until([&] {
    const std::size_t before = service.preparation().size();
    (void)service.snapshot();
    largest_batch = std::max(largest_batch, service.preparation().size() - before);
    progress_shown |= service.runtime_state().status_text().starts_with("Importing files: ");
    return !service.path_imports().pending();
  }, std::chrono::seconds(60)));
  EXPECT_LE(largest_batch, rt::kPathImportRowsPerPoll);
  EXPECT_TRUE(progress_shown);

  ASSERT_EQ(service.preparation().size(), 1001u);
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(service.preparation().rows()[i].title.rfind('p', 0), 0u) << i;
  EXPECT_EQ(service.preparation().rows().back().title, "after.png");
  EXPECT_TRUE(ring_has(service, "ZIP imported to list: " + zip +
                                    " (1000 file(s)). Left out: ../evil.png (path leaves the archive folder)."))
      << ::testing::PrintToString(service.runtime_state().messages());
  // The later import's direct row is the selection, its answer the status line.
  EXPECT_EQ(service.runtime_state().selected_preparation_ids,
            std::set<std::string>{service.preparation().rows().back().id});
  EXPECT_EQ(service.runtime_state().status_text(),
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");
}

// An import whose preparation never comes back (its task dropped, or the
// preparation threw) adds no row and ends as failed, never as accepted, and
// the import behind it still lands.
TEST_F(PathImportTest, AnImportWhosePreparationIsLostEndsAsFailedAndTheNextOneStillLands) {
  const std::string zip = write_named_zip(drop_ / "pack.zip", {{"one.png", "1"}});
  touch(drop_ / "after.png");
  LogCapture log;
  ManualPreviewLauncher launcher;
  RuntimeUnderTest service;
  service.workspace().set_task_launcher(launcher.launcher());
  service.settings().update_hotfolder_settings(
      [&](HotFolderSettings& s) { s.archive_import_mode = HotFolderImportMode::import_to_list; });
  ASSERT_EQ(import_paths(service, {zip}, {}).status, 0);
  ASSERT_EQ(import_paths(service, {at("after.png")}, {}).status, 0);
  ASSERT_EQ(launcher.tasks.size(), 2u);
  // The archive's task is lost as a launcher that drops it would lose it.
  { rt::PreviewTask lost = std::move(launcher.tasks[0]); }
  launcher.run(1);
  ASSERT_TRUE(finish_path_imports(service));
  ASSERT_EQ(service.preparation().size(), 1u);
  EXPECT_EQ(service.preparation().rows().front().title, "after.png");
  bool warned = false;
  for (const auto& entry : log.entries()) {
    warned |= entry.level == LogLevel::warn && entry.message.starts_with("ProductGuiRuntime: path import failed: ");
  }
  EXPECT_TRUE(warned);
  const auto messages = service.runtime_state().messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& line) { return line.starts_with("[WARN] Import failed: "); }))
      << ::testing::PrintToString(messages);
  EXPECT_EQ(service.runtime_state().status_text(),
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");
}

// A long list of direct files goes the same way, and a multi-page file
// still gets its own nest, which the selection then shows.
TEST_F(PathImportTest, ALongListOfFilesComesInBatchesAndAMultiPageFileKeepsItsNest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 900; ++i) {
    paths.push_back(at(("d" + std::to_string(1000 + i) + ".png").c_str()));
    touch(paths.back());
  }
  paths.push_back(write_pdf_pages(drop_ / "three.pdf", 3));
  ManualPreviewLauncher launcher;
  RuntimeUnderTest service;
  service.workspace().set_task_launcher(launcher.launcher());
  service.settings().update_hotfolder_settings([&](HotFolderSettings& s) { s.pdf_auto_nest_pages = true; });
  EXPECT_EQ(import_paths(service, paths, {}).message,
            "Import accepted: 901 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");
  EXPECT_TRUE(service.preparation().empty());
  ASSERT_EQ(launcher.tasks.size(), 1u);
  launcher.run(0);
  std::size_t largest_batch = 0;
  ASSERT_TRUE(wait_until([&] {
    const std::size_t before = service.preparation().size();
    (void)service.snapshot();
    largest_batch = std::max(largest_batch, service.preparation().size() - before);
    return !service.path_imports().pending();
  }, std::chrono::seconds(60)));
  EXPECT_LE(largest_batch, rt::kPathImportRowsPerPoll);
  ASSERT_EQ(service.preparation().size(), 904u);
  EXPECT_EQ(service.preparation().rows()[899].title, "d1899.png");
  EXPECT_EQ(service.preparation().rows()[900].kind, "nest");
  EXPECT_EQ(service.preparation().rows()[900].title, "three");
  EXPECT_TRUE(ring_has(service, "Multi-page PDF imported to nest: three (3 page(s))."));
  // The new nest is current, so the selection stays on it, as after an import done at once.
  EXPECT_EQ(service.runtime_state().selected_preparation_ids,
            std::set<std::string>{service.preparation().rows()[900].id});
}

TEST_F(PathImportTest, ALinkToAFolderIsNotScannedAndTheScanDoesNotEnterOne) {
  fs::create_directories(drop_ / "images");
  touch(drop_ / "images" / "a.png");
  fs::create_directory_symlink(drop_ / "images", drop_ / "link");
  fs::create_directories(drop_ / "outer");
  touch(drop_ / "outer" / "own.tif");
  fs::create_directory_symlink(drop_ / "images", drop_ / "outer" / "linked");

  RuntimeUnderTest service;
  EXPECT_EQ(import_paths(service, {at("link")}, {}).key, "product_gui_runtime.import_no_supported_paths");
  EXPECT_EQ(rt::list_folder_images_recursive(at("outer")), std::vector<std::string>{at("outer") + "/own.tif"});
}

TEST_F(PathImportTest, AFailedWalkWarnsAndKeepsWhatWasFound) {
  LogCapture log;
  EXPECT_TRUE(rt::list_folder_images_recursive(at("missing")).empty());
  bool warned = false;
  for (const auto& message : log.messages()) {
    warned |= message.rfind("ProductGuiRuntimeMain: folder import scan failed for " + at("missing") + ": ", 0) == 0;
  }
  EXPECT_TRUE(warned);
}

TEST_F(PathImportTest, ALargeScanWritesItsLineWithTheFolderName) {
  fs::create_directories(drop_ / "big");
  for (int i = 0; i < 25; ++i) touch(drop_ / "big" / ("p" + std::to_string(i) + ".jpg"));
  RuntimeUnderTest service;
  EXPECT_EQ(import_paths(service, {at("big") + "/"}, {}).status, 0);
  EXPECT_NE(telemetry().find(" images=25 folder=big"), std::string::npos) << telemetry();
}

TEST_F(PathImportTest, ANewDirectRowBecomesTheSelectionUnlessANestIsCurrent) {
  touch(drop_ / "a.png");
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "a"), prep_row("nest:2", "nest", "N", 0)});
  service.row_numbers().reset(3);
  EXPECT_EQ(import_paths(service, {at("a.png")}, {}).status, 0);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"file:3"});

  service.runtime_state().set_preparation_selection({"nest:2"}, "nest:2", "", false);
  mark_preview_stale(service);
  EXPECT_EQ(import_paths(service, {at("a.png")}, {}).status, 0);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"nest:2"});
  EXPECT_TRUE(preview_rebuilt(service));
}

// Many files added at once are left for the operator to select: the
// selection and the main button stay as they were.
TEST_F(PathImportTest, ManyFilesAddedAtOnceLeaveTheSelectionAsItWas) {
  for (const char* name : {"a.png", "b.png", "c.png"}) touch(drop_ / name);
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "a")});
  service.row_numbers().reset(2);
  service.runtime_state().set_preparation_selection({}, "", "", false);
  mark_preview_stale(service);
  EXPECT_EQ(import_paths(service, {at("a.png"), at("b.png"), at("c.png")}, {}).status, 0);
  EXPECT_EQ(service.preparation().size(), 4u);
  EXPECT_TRUE(service.runtime_state().selected_preparation_ids.empty());
  EXPECT_TRUE(preview_rebuilt(service));

  service.runtime_state().set_preparation_selection({"file:1"}, "", "", false);
  EXPECT_EQ(import_paths(service, {at("a.png"), at("b.png")}, {}).status, 0);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"file:1"});
}

// The window's road: a folder dropped on slot 3, the log of slot 0, and a
// quantity gesture on slot 12 that the next snapshot shows.
TEST_F(PathImportTest, ADroppedFolderReachesTheListAndItsRowCanBeEdited) {
  fs::create_directories(drop_ / "shirts");
  PngFixture png;
  png.width = png.height = 1;
  png.data = {10, 20, 30, 255};
  for (const char* name : {"one.png", "two.png", "three.png"}) write_png_fixture((drop_ / "shirts" / name).string(), png);
  HotFolderSettings modes;
  modes.folder_import_mode = HotFolderImportMode::import_to_list;
  ASSERT_TRUE(save_hotfolder_settings(modes));

  auto callbacks = rt::make_product_qt_callbacks(false);
  const auto imported = callbacks.import_paths({at("shirts")}, 0);
  const std::string line = "Import accepted: 0 direct file(s), 3 file(s) from folder(s), 0 ZIP archive(s).";
  EXPECT_EQ(imported.message, line);
  const std::string listed = "Folder imported to list: " + at("shirts") + " (3 file(s)).";

  const auto first = callbacks.snapshot();
  ASSERT_GE(first.log_text.size(), line.size());
  EXPECT_EQ(first.log_text.substr(first.log_text.size() - line.size()), line);
  EXPECT_NE(first.log_text.find(listed), std::string::npos) << first.log_text;
  ASSERT_EQ(first.preparation_rows.size(), 3u);
  EXPECT_EQ(first.preparation_rows[0].title, "one.png");
  EXPECT_EQ(first.preparation_rows[0].copies_text, "1 copy");

  callbacks.row_command(first.preparation_rows[0].id, "qty_plus", 0);
  const auto next = callbacks.snapshot();
  ASSERT_EQ(next.preparation_rows.size(), 3u);
  EXPECT_EQ(next.preparation_rows[0].copies_text, "2 copies");
  EXPECT_EQ(next.selected_preparation_ids, std::vector<std::string>{first.preparation_rows[0].id});
}

}  // namespace
}  // namespace qor::test
