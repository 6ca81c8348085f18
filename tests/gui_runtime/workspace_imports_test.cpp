// Files, folders, ZIP archives and PDF pages entering the preparation list:
// the new row's values, the names of new nests, the import modes, every
// ring message, and the telemetry of large imports.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "workspace_fixture.h"

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/imports.h"
#include "imaging/import/managed_import_cache.h"
#include "support/import_fixtures.h"
#include "support/log_capture.h"
#include "support/manual_preview_launcher.h"
#include "support/preview_fixtures.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// Adds to the base fixture a temporary folder for real import files, and readers for the traces an
// import leaves: row fields, ring messages and telemetry lines.
class ImportTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    drop_ = make_temp_dir("imports");
  }
  // Compares whole lines, so a test has to give the complete message, counts and full stop
  // included. The messages are held in a local first so that begin and end belong to the same
  // container.
  bool ring_has(const std::string& line) const {
    const auto messages = service->runtime_state().messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }
  // Collects one text field of every row in list order, so a single comparison checks the number
  // of rows, their order and their values together.
  std::vector<std::string> column(std::string qtui::PreparationRow::*field) const {
    std::vector<std::string> out;
    for (const auto& row : service->preparation().rows()) out.push_back(row.*field);
    return out;
  }
  // Reads the file anew on each call, so a later call also sees lines written since the previous
  // one.
  std::string telemetry() const { return read_text(rt::runtime_perf_telemetry_log_path()); }

  fs::path drop_;
  // Outlives the service, which the base fixture ends in TearDown.
  ManualPreviewLauncher launcher_;
};

TEST(ImportNames, FileNamesAndNestTitles) {
  struct Case {
    const char* path;
    const char* file_name;
    const char* title;
  };
  // Only the last extension is cut from a title, so "logo.final.png" becomes "logo.final". A
  // leading dot starts a name and not an extension, which is why ".hidden" stays whole, and an
  // empty path still gets a name to show.
  for (const Case& c : {Case{"", "Untitled", "Untitled"}, Case{"/art/logo.final.png", "logo.final.png", "logo.final"},
                        Case{"/art/shirts", "shirts", "shirts"}, Case{"doc.pdf", "doc.pdf", "doc"},
                        Case{"C:", "C:", "C:"}, Case{"/art/.hidden", ".hidden", ".hidden"}}) {
    EXPECT_EQ(rt::file_name_or_untitled(c.path), c.file_name) << c.path;
    EXPECT_EQ(rt::title_from_path(c.path), c.title) << c.path;
  }
}

TEST_F(ImportTest, ANewRowTakesItsValuesFromTheSpecAndTheSettings) {
  // Starting at 7 shows that one row uses exactly one number: the row becomes "file:7" and the
  // counter then stands at 8.
  service->row_numbers().reset(7);
  // An empty default must not reach the row; it falls back to "box", as checked below.
  service->settings().set_default_nest_mode("");
  const auto row = rt::preview_row_from_import_spec(*service, rt::ImportSpec{"/art/logo.png", 2, 0, ""});
  EXPECT_EQ(service->row_numbers().next(), 8u);
  EXPECT_EQ(row.id, "file:7");
  EXPECT_EQ(row.kind, "file");
  EXPECT_EQ(row.title, "logo.png");
  EXPECT_EQ(row.subtitle, "/art/logo.png");
  EXPECT_EQ(row.thumbnail_path, "/art/logo.png");
  // The spec gave page index 2 and page count 0: the index is kept as it is, while the count is
  // raised to 1.
  EXPECT_EQ(row.page_index, 2u);
  EXPECT_EQ(row.page_count, 1u);
  EXPECT_EQ(row.copies_text, "1 copy");
  EXPECT_EQ(row.size_text, "Loading...");
  EXPECT_EQ(row.nest_mode, "box");
  EXPECT_EQ(row.quantity, 1);
  EXPECT_TRUE(row.dpi_text.empty() && row.detail_text.empty() && !row.expanded && !row.oversize);

  service->settings().set_default_nest_mode("vector");
  // A title in the spec wins over the file name, which is how the pages of one PDF can be told
  // apart.
  EXPECT_EQ(rt::preview_row_from_import_spec(*service, rt::ImportSpec{"/a.pdf", 0, 3, "a.pdf p. 1/3"}).title,
            "a.pdf p. 1/3");
  EXPECT_EQ(rt::preview_row_from_import_spec(*service, rt::ImportSpec{"/a.png", 0, 1, ""}).nest_mode, "vector");
}

TEST_F(ImportTest, ACopyMarkerInTheNameSetsTheQuantityOnlyWhileTheFeatureIsOn) {
  const rt::ImportSpec marked{"/art/Logo copies 20.png", 0, 1, "Logo copies 20.png"};
  // With the feature off, the marker is just part of the name and the quantity stays 1. The same
  // spec gives 20 once the setting is on.
  EXPECT_EQ(rt::preview_row_from_import_spec(*service, marked).quantity, 1);
  service->settings().update_rip_settings([&](RipSettings& s) { s.filename_copies.enabled = true; });
  const auto row = rt::preview_row_from_import_spec(*service, marked);
  EXPECT_EQ(row.quantity, 20);
  EXPECT_EQ(row.copies_text, "20 copies");
  EXPECT_EQ(rt::preview_row_from_import_spec(*service, rt::ImportSpec{"/art/plain.png", 0, 1, ""}).quantity, 1);
}

TEST_F(ImportTest, SpecsWithoutAPathAreSkippedAndALargeImportLeavesOneLine) {
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < 50; ++i) specs.push_back({"/art/f" + std::to_string(i) + ".png", 0, 1, ""});
  // Has a title but no path, so it is counted among the 51 specs received and not among the 50
  // added, and it takes no place in the returned ids.
  specs.push_back({"", 0, 1, "ghost"});
  const auto ids = import_file_specs(*service, specs);
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), "file:1");
  EXPECT_EQ(ids.back(), "file:50");
  EXPECT_EQ(service->preparation().size(), 50u);

  const std::string log = telemetry();
  const auto at = log.find("event=import_file_specs ms=");
  ASSERT_NE(at, std::string::npos) << log;
  // Searching from one past the first hit finds a second event if there is one, so this proves
  // that 51 specs leave one line and not one each.
  EXPECT_EQ(log.find("event=import_file_specs", at + 1), std::string::npos);
  // Cuts out the single line, so the fields checked next cannot be matched by some other event.
  // The elapsed time and the preview counts vary between runs and are not compared.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(" specs=51 added=50 prep_rows=50 preview_pending="), std::string::npos) << line;
  EXPECT_NE(line.find(" preview_active="), std::string::npos) << line;

  // A small, quick import leaves no line of its own (the long queue still reports the request).
  (void)import_file_specs(*service, {{"/art/one.png", 0, 1, ""}});
  const std::string after = telemetry();
  // The earlier offset still fits the log read again, because new lines are added after the old
  // ones.
  EXPECT_EQ(after.find("event=import_file_specs", at + 1), std::string::npos) << after;
}

TEST_F(ImportTest, NewRowsAskForTheirMetadataAndKnownFilesForTheirThumbnails) {
  // The launcher collects tasks in a list, so the queue can be examined while none of them has
  // finished. Four hardware threads are fixed because the task limit would otherwise depend on the
  // machine running the test.
  service->workspace().set_task_launcher(launcher_.launcher());
  service->workspace().set_hardware_threads([] { return 4u; });
  (void)import_file_specs(*service, {{"/art/a.png", 0, 1, ""}, {"/art/b.png", 0, 1, ""}, {"/art/c.png", 0, 1, ""}});
  // Maps each row id to the kind of request waiting or running for it: "m" for metadata, "t" for a
  // thumbnail.
  EXPECT_EQ(file_preview_requests(*service),
            (std::map<std::string, std::string>{{"file:1", "m"}, {"file:2", "m"}, {"file:3", "m"}}));
  EXPECT_EQ(launcher_.tasks.size(), 2u);  // the task limit; the third waits
  // Three rows asked and two tasks were started, which leaves one in the queue.
  EXPECT_EQ(service->workspace().file_previews().queue().size(), 1u);

  // The same rule for rows that already have metadata (restored or re-added).
  struct Case {
    const char* what;
    bool meta;
    bool meta_valid;
    bool thumbnail;
    int list_rows;
    bool in_selected_nest;
    const char* expected;  // "" = no request
  };
  // Metadata comes first whenever it is absent or not valid. With valid metadata, the thumbnail is
  // requested up to 24 rows; at 25 it is requested only for a member of the selected nest, and a
  // thumbnail already present needs no request.
  for (const Case& c : {Case{"no metadata", false, false, false, 1, false, "m"},
                        Case{"metadata not valid", true, false, false, 1, false, "m"},
                        Case{"short list, no thumbnail", true, true, false, 24, false, "t"},
                        Case{"thumbnail already there", true, true, true, 1, false, ""},
                        Case{"long list", true, true, false, 25, false, ""},
                        Case{"long list, selected nest", true, true, false, 25, true, "t"}}) {
    SCOPED_TRACE(c.what);
    // Each case uses the same row ids again, so requests, metadata, rows and selection left by the
    // case before would be taken for this one's.
    service->workspace().file_previews().clear();
    service->row_stores().clear_file_meta();
    service->preparation().clear();
    service->runtime_state().selected_preparation_ids.clear();
    // The nest and its file make up the other two rows: 24 asks for 22 loose files and 25 for 23.
    // For 1 the loop adds no loose file and the list holds just those two, which is still short.
    files(c.list_rows - 2);  // with the nest and its file
    nest(9, "Shirts", {50});
    // The nest is selected and not its file, so the member must be recognised through its parent.
    if (c.in_selected_nest) service->runtime_state().selected_preparation_ids = {"nest:9"};
    auto& member = row("nestfile:9:file:50");
    member.subtitle = member.thumbnail_path = "/art/member.png";
    if (c.thumbnail) member.thumbnail = solid_preview_image(4, 4, 0xFF102030u);
    if (c.meta) {
      // The entry is made even when it is not valid, so that "metadata not valid" differs from "no
      // metadata", where there is no entry at all.
      auto& meta = service->row_stores().edit_file_meta(member.id);
      meta.valid = c.meta_valid;
    }
    request_new_row_preview_data(*service, member);
    // The nest row is asked about too, yet the expected map names only the member: a nest has no
    // file of its own to read.
    request_new_row_preview_data(*service, row("nest:9"));
    const auto requests = file_preview_requests(*service);
    if (*c.expected == '\0') {
      EXPECT_TRUE(requests.empty());
    } else {
      EXPECT_EQ(requests, (std::map<std::string, std::string>{{member.id, c.expected}}));
    }
  }
}

TEST_F(ImportTest, AThreePagePdfBecomesAnExpandedNestOfItsPages) {
  const std::string pdf = write_pdf_pages(drop_ / "doc.pdf", 3);
  const auto ids = import_files_into_list_or_nest(*service, {pdf}, true);
  // Titles count pages from 1, while page_index, checked below, counts from 0.
  EXPECT_EQ(column(&qtui::PreparationRow::title),
            (std::vector<std::string>{"doc", "doc.pdf p. 1/3", "doc.pdf p. 2/3", "doc.pdf p. 3/3"}));
  // Refers to an element of the list, so it must not be used after the list is cleared further
  // down.
  const auto& nest = service->preparation().rows().front();
  EXPECT_EQ(nest.kind, "nest");
  EXPECT_TRUE(nest.expanded);
  EXPECT_TRUE(ring_has("Multi-page PDF imported to nest: doc (3 page(s))."));
  // The ids handed back are those the pages live under now.
  ASSERT_EQ(ids.size(), 3u);
  // Row 0 is the nest, so page i is found at row i + 1.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ids[i], service->preparation().rows()[i + 1].id);
    EXPECT_EQ(service->preparation().rows()[i + 1].page_index, i);
    EXPECT_EQ(service->preparation().rows()[i + 1].page_count, 3u);
  }
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, std::set<std::string>{nest.id});

  // Without the mode the pages stay loose.
  service->preparation().clear();
  EXPECT_EQ(import_files_into_list_or_nest(*service, {pdf}, false).size(), 3u);
  EXPECT_EQ(column(&qtui::PreparationRow::kind), (std::vector<std::string>{"file", "file", "file"}));
}

TEST_F(ImportTest, ADamagedPdfIsOneRowAndAWarning) {
  const fs::path bad = drop_ / "bad.pdf";
  // The header makes it look like a PDF, but there is nothing behind it from which pages could be
  // counted. The import must still keep the file as one ordinary row.
  write_text(bad, "%PDF-1.4 nothing else");
  // Must exist before the import runs, or the warning would go by unrecorded.
  LogCapture log;
  const auto ids = import_files_into_list_or_nest(*service, {bad.string()}, true);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(column(&qtui::PreparationRow::title), std::vector<std::string>{"bad.pdf"});
  const std::string prefix = "PDF import page-count probe failed for '" + bad.string() + "': ";
  bool warned = false;
  for (const auto& entry : log.entries()) {
    // The message must start with the prefix and go on after it: a warning that gives no reason
    // does not count.
    warned |= entry.level == LogLevel::warn && entry.message.rfind(prefix, 0) == 0 && entry.message.size() > prefix.size();
  }
  EXPECT_TRUE(warned);
}

TEST_F(ImportTest, AFolderGoesIntoANestOrStaysLooseByItsMode) {
  const fs::path folder = drop_ / "designs";
  const auto images = write_design_folder(folder);
  ASSERT_EQ(import_paths(*service, {folder.string()}, {}).status, 0);
  EXPECT_TRUE(ring_has("Folder imported to nest: " + folder.string() + " (3 file(s))."));
  // The nest row comes first and shows its nest mode as subtitle; the files follow with their
  // paths in the order the helper returned them.
  EXPECT_EQ(column(&qtui::PreparationRow::subtitle),
            (std::vector<std::string>{"box", images[0], images[1], images[2]}));
  EXPECT_EQ(service->preparation().rows().front().title, "designs");
  // Unlike the nest made from a PDF, one made from a folder starts collapsed.
  EXPECT_FALSE(service->preparation().rows().front().expanded);

  service->preparation().clear();
  service->settings().update_hotfolder_settings(
      [&](HotFolderSettings& s) { s.folder_import_mode = HotFolderImportMode::import_to_list; });
  ASSERT_EQ(import_paths(*service, {folder.string()}, {}).status, 0);
  EXPECT_TRUE(ring_has("Folder imported to list: " + folder.string() + " (3 file(s))."));
  EXPECT_EQ(column(&qtui::PreparationRow::kind), (std::vector<std::string>{"file", "file", "file"}));

  // A folder given with a trailing "/" still names its nest after itself.
  service->preparation().clear();
  // Clearing the list does not touch the settings, so the mode has to be put back by hand before
  // the next import.
  service->settings().update_hotfolder_settings(
      [&](HotFolderSettings& s) { s.folder_import_mode = HotFolderImportMode::import_to_new_nest; });
  // The last component of a path ending in "/" is empty, so a title taken from it directly would
  // lose the folder's name.
  ASSERT_EQ(import_paths(*service, {folder.string() + "/"}, {}).status, 0);
  EXPECT_EQ(service->preparation().rows().front().title, "designs");
}

TEST_F(ImportTest, AZipArchiveIsExtractedIntoTheCacheAndImported) {
  const std::string zip =
      write_named_zip(drop_ / "pack.zip", {{"one.png", "1"}, {"two.png", "2"}, {"art/three.png", "3"}});
  import_zip_archive(*service, zip);
  EXPECT_TRUE(ring_has("ZIP imported to nest: " + zip + " (3 file(s))."));
  // Three images and their nest. The one in the "art" subfolder is taken along with those at the
  // top.
  ASSERT_EQ(service->preparation().size(), 4u);
  EXPECT_EQ(service->preparation().rows()[0].title, "pack");
  const std::string cache = managed_import_cache_root();
  // Needed for the prefix check below: every path starts with an empty text, so an empty root
  // would let any source pass.
  ASSERT_FALSE(cache.empty());
  for (std::size_t i = 1; i < 4; ++i) {
    const auto& source = service->preparation().rows()[i].subtitle;
    // rfind with position 0 tests whether the source starts with the cache folder, meaning that
    // the row points at the extracted copy.
    EXPECT_EQ(source.rfind(cache, 0), 0u) << source;
    EXPECT_TRUE(fs::is_regular_file(source)) << source;
  }

  service->preparation().clear();
  // Archives have their own mode, apart from the one for folders.
  service->settings().update_hotfolder_settings(
      [&](HotFolderSettings& s) { s.archive_import_mode = HotFolderImportMode::import_to_list; });
  import_zip_archive(*service, zip);
  EXPECT_TRUE(ring_has("ZIP imported to list: " + zip + " (3 file(s))."));
  EXPECT_EQ(column(&qtui::PreparationRow::kind), (std::vector<std::string>{"file", "file", "file"}));
}

TEST_F(ImportTest, AZipImportKeepsEveryStorableEntryAndNamesTheRest) {
  std::string long_name;
  // 86 characters of three bytes each make 258 bytes, 262 with the extension. That is over the 255
  // bytes common file systems allow for a name, although it has only 90 characters.
  for (int i = 0; i < 86; ++i) long_name += "\xE5\x9B\xBE";
  long_name += ".png";
  // Besides the long name, the entries cover characters that Windows forbids in file names, one
  // name in two folders, the very same path twice, and a path leading out of the archive's folder.
  const std::string zip = write_named_zip(drop_ / "names.zip", {{long_name, "1"},
                                                                {"a:b?c*.png", "2"},
                                                                {"a/same.png", "3"},
                                                                {"b/same.png", "4"},
                                                                {"same.png", "5"},
                                                                {"same.png", "6"},
                                                                {"../evil.png", "7"}});
  import_zip_archive(*service, zip);
  // Six of the seven entries are kept, so neither "same.png" replaced the other; the seventh is
  // named together with the reason.
  EXPECT_TRUE(ring_has("ZIP imported to nest: " + zip +
                       " (6 file(s)). Left out: ../evil.png (path leaves the archive folder)."))
      << ::testing::PrintToString(service->runtime_state().messages());
  // The six files and their nest.
  EXPECT_EQ(service->preparation().size(), 7u);
}

TEST_F(ImportTest, ArchivesWithoutImagesOrThatAreNoZipAddNothing) {
  // A readable archive with nothing to import gets a message of its own, different from the one
  // for an archive that cannot be opened.
  const std::string empty = write_named_zip(drop_ / "notes.zip", {{"readme.txt", "hello"}});
  import_zip_archive(*service, empty);
  EXPECT_TRUE(ring_has("ZIP import has no supported images: " + empty));

  const fs::path fake = drop_ / "fake.zip";
  write_text(fake, "this is not an archive");
  // Extracting directly first yields the error text, so the message expected from the import can
  // be built without writing the extractor's wording into the test.
  const auto direct = extract_zip_to_managed_cache(fake.string(), rt::make_source_cache_key(fake.string()));
  ASSERT_FALSE(direct.ok);
  ASSERT_FALSE(direct.error.empty());
  import_zip_archive(*service, fake.string());
  EXPECT_TRUE(ring_has("ZIP import failed: " + fake.string() + " (" + direct.error + ")"));
  // Checked once for both archives: neither a file row nor an empty nest may remain.
  EXPECT_TRUE(service->preparation().empty());
}

TEST_F(ImportTest, TheImportCommandsAnswerCancelledWithoutAChoiceAndRefuseOthers) {
  using qtui::MainWindowCommand;
  struct Case {
    MainWindowCommand command;
    const char* key;
    const char* message;
  };
  // Without an application object no chooser opens: nothing was chosen.
  for (const Case& c : {Case{MainWindowCommand::add_files, "product_gui_runtime.add_files_cancelled", "No files selected."},
                        Case{MainWindowCommand::add_folder, "product_gui_runtime.add_folder_cancelled", "No folder selected."},
                        Case{MainWindowCommand::add_archive, "product_gui_runtime.add_archive_cancelled",
                             "No archive selected."}}) {
    // Status 5 stands for a cancelled choice, and each command keeps its own key and message so
    // that the caller can tell which chooser was left.
    const auto result = add_files_with_dialog(*service, c.command, {});
    EXPECT_EQ(result.status, 5) << c.key;
    EXPECT_EQ(result.key, c.key);
    EXPECT_EQ(result.message, c.message);
  }
  // quit is a valid window command but not an import, so it is refused with status 3 and, beyond
  // the result, a notice is set for the operator.
  const auto other = add_files_with_dialog(*service, MainWindowCommand::quit, {});
  EXPECT_EQ(other.status, 3);
  EXPECT_EQ(other.key, "product_gui_runtime.import_unavailable");
  EXPECT_EQ(other.message, "Import command requires Qt UI support.");
  EXPECT_EQ(service->runtime_state().notice.title, "Runtime command unavailable");
}

}  // namespace
}  // namespace qor::test
