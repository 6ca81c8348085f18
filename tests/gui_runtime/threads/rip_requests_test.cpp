// "Send to RIP" and the hot folder's automatic RIP: rows become requests,
// all or nothing, and reach the pre-RIP guard.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "rip_jobs_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_requests.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/source_identity_records.h"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::size_t count_messages(const gui::runtime::RuntimeAreas& areas, const std::string& start) {
  std::size_t n = 0;
  // With a start position of 0, rfind can match only at the beginning of the line, so this is a
  // prefix test. A message that holds the text further on is not counted.
  for (const auto& line : areas.runtime_state().messages()) n += line.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// Every nest build answers `sheets` sheets of one item each in place of its own layout.
class LayoutBuilds {
 public:
  // The hook captures a plain pointer to this object, so the object must outlive each runtime that
  // holds the hook. Since the fields are read at build time, a test can change them after the hook
  // is installed.
  rt::NestBuildHook hook() {
    return [this](const rt::RowNestBuildRequest& request, NestBuildResult& result) { answer(request, result); };
  }
  // Notes the row and fills in the sheets even when `ok` is false, so a failing build differs only
  // in its flag and message. With three sheets the sources are /art/0.png, /art/1.png and
  // /art/2.png, and the layout and the preview lists have the same length.
  void answer(const rt::RowNestBuildRequest& request, NestBuildResult& result) {
    built.push_back(request.row_id);
    result = NestBuildResult{};
    result.ok = ok;
    result.message = message;
    for (std::size_t i = 0; i < sheets; ++i) {
      NestingSheet sheet;
      NestingPlacement item;
      // Only the first sheet takes `first_source`. A layout without any source therefore needs
      // `first_source` empty and `sheets` at 1; with more sheets the second would still name
      // /art/1.png.
      item.source_path = i == 0 ? first_source : "/art/" + std::to_string(i) + ".png";
      sheet.placements.push_back(item);
      result.layout.sheets.push_back(sheet);
      result.preview_sheets.emplace_back();
    }
  }
  std::size_t sheets = 3;
  bool ok = true;
  std::string message;
  std::string first_source = "/art/0.png";
  // Row ids in the order their builds were asked for, failed builds included. Nothing here clears
  // the list.
  std::vector<std::string> built;
};

class RipRequestsTest : public RipJobsTest {
 protected:
  // A file row whose metadata is read, with its source in the output folder.
  void add_file(gui::runtime::RuntimeAreas& areas, const std::string& id, const std::string& title,
                std::int32_t quantity = 1, std::uint32_t pages = 1) {
    add_row(areas, id, "file", {}, title);
    // Relies on add_row putting the new row at the end of the list.
    auto& row = areas.preparation().edit_at(areas.preparation().size() - 1);
    row.subtitle = (out_ / (title + ".png")).string();
    row.quantity = quantity;
    row.page_count = pages;
    // No file is created at the path and no source identity is recorded. Such a row still becomes
    // a request, unlike file:3 in the failure cases, which has an identity whose file was removed.
    auto& meta = areas.row_stores().edit_file_meta(id);
    meta.path = row.subtitle;
    meta.valid = true;
    meta.width_in = 10.0f;
    meta.height_in = 8.0f;
  }
  // Sends print files to the fixture's output folder, which lets the tests compare a request's
  // parent folder with `out_`.
  void file_target(gui::runtime::RuntimeAreas& areas) {
    areas.settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "file";
      s.custom_output_folder_enabled = true;
      s.custom_output_folder_path = out_.string();
    });
  }
  std::shared_ptr<LayoutBuilds> layout = std::make_shared<LayoutBuilds>();
};

// Each row leaves later tests failing too, to show that the order decides. Without metadata the
// code is 1 although the source is also absent and changed; an unbacked source ends at 0 before
// its presence is looked at; an absent one gives 2, not the 3 for a changed one.
TEST(RipSourceGuardState, TheFirstFailingTestDecides) {
  struct Case {
    bool has_meta, backed, present, changed;
    std::int32_t code;
  };
  const Case cases[] = {{false, true, false, true, 1}, {true, false, false, true, 0}, {true, true, false, true, 2},
                        {true, true, true, true, 3},   {true, true, true, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(rt::rip_source_guard_state(c.has_meta, c.backed, c.present, c.changed), c.code);
  }
}

TEST_F(RipRequestsTest, FailuresAreAllOrNothingPlainOrWithANotice) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string key;
    std::string message;
    // Whether the failure also raises a notice. An empty selection and a missing row fail without
    // one.
    bool notice;
  };
  const Case cases[] = {
      {"nothing selected", {}, "product_gui_runtime.rip_selection_empty", "No preparation item is selected for RIP.",
       false},
      {"missing row", {"file:404"}, "product_gui_runtime.rip_target_missing", "Selected RIP item is missing.", false},
      {"unsupported kind", {"odd:1"}, "product_gui_runtime.rip_target_unsupported",
       "Selected item type cannot be sent to RIP.", true},
      {"only nest files", {"nestfile:5:file:6"}, "product_gui_runtime.rip_nested_file_direct",
       "Nested files cannot be sent to RIP directly. Select the parent nest to RIP it.", true},
      {"unreadable metadata", {"file:1", "file:2"}, "product_gui_runtime.rip_source_metadata_unavailable",
       "Selected source has no file path.", true},
      {"source gone", {"file:1", "file:3"}, "product_gui_runtime.rip_source_guard_missing", "", true},
      {"layout fails", {"file:4"}, "product_gui_runtime.rip_layout_failed", "Could not build RIP sheet layout.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime for each case, so a notice, a message or a used row number from one case
    // cannot show up in the next.
    RuntimeUnderTest service;
    service.hooks().nest_build_hook = layout->hook();
    file_target(service);
    add_file(service, "file:1", "Good");
    add_row(service, "file:2", "file", {}, "No path");
    add_file(service, "file:3", "Gone");
    const fs::path gone = out_ / "gone.png";
    write_text(gone, "PNG");
    // The identity has to be taken while the file still exists; removing the file afterwards is
    // what makes the source count as disappeared.
    service.row_stores().edit_file_meta("file:3").identity = rt::source_identity_for_path(gone.string());
    fs::remove(gone);
    // Two copies need a sheet layout, which brings this row to the build hook. A single copy of
    // one page becomes a single-image request instead.
    add_file(service, "file:4", "Copies", 2);
    add_row(service, "odd:1", "other");
    add_row(service, "nest:5", "nest");
    add_row(service, "nestfile:5:file:6", "nest_file", "nest:5");
    // Set anew each time because the layout object outlives the runtime of one case.
    layout->ok = std::string(c.name) != "layout fails";
    // Reading next() does not use the number up, so the later comparison shows exactly how many
    // the start took.
    const std::uint64_t first_id = service.row_numbers().next();

    const qtui::CommandResult result = start_rip_for_selection(service, c.ids, {});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.key, c.key);
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(service.runtime_state().notice_pending, c.notice);
    // In the cases that begin with a good row, that row must not reach the guard alone.
    EXPECT_FALSE(service.rip_jobs().guard_held());
    EXPECT_TRUE(service.rip_jobs().guard_requests().empty());
    if (std::string(c.name) == "source gone") {
      // The good first row took its two ids before the second failed.
      EXPECT_EQ(service.row_numbers().next(), first_id + 2);
      EXPECT_EQ(result.message, "RIP source disappeared: Gone (Source path no longer exists.)");
      EXPECT_EQ(count_messages(service, "[WARN] RIP source disappeared: Gone"), 1u);
    }
  }
}

TEST_F(RipRequestsTest, UnreadableFilesOfANestAndOfTheSelectionAreEachNamedWithTheirReason) {
  RuntimeUnderTest service;
  service.hooks().nest_build_hook = layout->hook();
  file_target(service);
  const fs::path empty = out_ / "empty.png";
  const fs::path text = out_ / "notes.png";
  // The name contains the semicolon and parentheses that the message itself uses as separators,
  // and must appear in it unchanged.
  const fs::path loose = out_ / "loose; (odd).png";
  write_text(empty, "");
  write_text(text, "just some words, not an image\n");
  write_text(loose, "x");
  add_row(service, "nest:1", "nest", {}, "Gang");
  // Only the path is set on these rows, not their metadata.
  for (const auto& [id, path] : {std::pair{"nestfile:1:file:2", empty}, std::pair{"nestfile:1:file:3", text}}) {
    add_row(service, id, "nest_file", "nest:1", path.filename().string());
    service.preparation().edit_at(service.preparation().size() - 1).subtitle = path.string();
  }
  add_row(service, "file:4", "file", {}, loose.filename().string());
  service.preparation().edit_at(service.preparation().size() - 1).subtitle = loose.string();
  // Asks the probe itself for the reason, so the test follows its wording. The checks inside keep
  // an empty reason from matching an equally empty one in the message.
  const auto reason = [](const fs::path& path) {
    const rt::RuntimeFilePreviewMeta meta = rt::probe_preview_metadata(path.string(), 0, {});
    EXPECT_FALSE(meta.valid);
    EXPECT_FALSE(meta.error.empty());
    return meta.error;
  };
  // The nest's files come first, in list order, then the loose file, as in the ids passed to the
  // start.
  const std::string expected = "Could not read selected source metadata: empty.png (" + reason(empty) +
                               "); notes.png (" + reason(text) + "); loose; (odd).png (" + reason(loose) + ").";

  const qtui::CommandResult result = start_rip_for_selection(service, {"nest:1", "file:4"}, {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.rip_source_metadata_unavailable");
  EXPECT_EQ(result.message, expected);
  EXPECT_EQ(service.runtime_state().status_text(), expected);
  EXPECT_EQ(count_messages(service, "[WARN] " + expected), 1u);
}

TEST_F(RipRequestsTest, ASingleFileBecomesOneRequestAndStartsRunning) {
  RuntimeUnderTest service;
  service.hooks().nest_build_hook = layout->hook();
  file_target(service);
  add_file(service, "file:2", "Banner");
  add_file(service, "file:1", "Logo");
  add_row(service, "nest:5", "nest");
  add_row(service, "nestfile:5:file:6", "nest_file", "nest:5");
  // The narrowest sheet, and a design small enough for it.
  JobSettingsOverride narrow = service.row_stores().job_settings("file:1") != nullptr
                                   ? *service.row_stores().job_settings("file:1")
                                   : JobSettingsOverride{};
  // A width of zero is raised to the smallest sheet, 0.01 inch, which the request shows below.
  narrow.sheet_width_in = 0.0f;
  service.row_stores().set_job_settings("file:1", narrow);
  service.row_stores().edit_file_meta("file:1").width_in = service.row_stores().edit_file_meta("file:1").height_in = 0.01f;
  // The selection has the opposite order to the ids passed below, so the result shows that the
  // passed order counts.
  service.runtime_state().selected_preparation_ids = {"file:2", "file:1"};
  const std::uint64_t n = service.row_numbers().next();

  // Each id once, in the given order; the nest file beside them is dropped.
  ASSERT_EQ(start_rip_for_selection(service, {"file:1", "nestfile:5:file:6", "file:1", "file:2"}, {0x77, "qt"}).status,
            0);
  const auto& held = service.rip_jobs().guard_requests();
  ASSERT_EQ(held.size(), 2u);
  const rt::RuntimeRipJobRequest& logo = held[0];
  // Each request takes two numbers: n and n + 1 for the first, n + 2 and n + 3 for the second,
  // which leaves n + 4 as the next. The repeated id and the dropped nest file use none.
  EXPECT_EQ(logo.job_number, n);
  EXPECT_EQ(logo.queue_row_id, "queue:" + std::to_string(n + 1));
  EXPECT_EQ(held[1].job_number, n + 2);
  EXPECT_EQ(service.row_numbers().next(), n + 4);
  EXPECT_EQ(logo.row_id, "file:1");
  EXPECT_EQ(logo.title, "Logo");
  EXPECT_TRUE(logo.single_image);
  EXPECT_EQ(logo.source_path(), (out_ / "Logo.png").string());
  EXPECT_EQ(fs::path(logo.output_path).parent_path(), out_);
  EXPECT_EQ(logo.sheet_width_in, 0.01f);
  EXPECT_FALSE(logo.send_to_printer);
  ASSERT_EQ(logo.preview_sheets.size(), 1u);  // the sheet the output's preview store keeps
  EXPECT_EQ(logo.preview_sheets[0].id, "file:1:rip-output-preview");
  EXPECT_EQ(service.rip_jobs().guard_window(), 0x77u);

  // The guard answers in the background; then the first job runs.
  ASSERT_TRUE(service.rip_jobs().wait_for_guard(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  // Closed before the guard is collected, so that the first job is still at its start when its
  // queue row is read.
  script->close_gate();
  collect_pre_rip_guard_completion(service);
  const auto& rows = service.runtime_state().queue_rows;
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].id, "queue:" + std::to_string(n + 1));
  EXPECT_EQ(rows[0].status, "running");
  EXPECT_EQ(rows[0].detail, "Starting RIP...");
  EXPECT_EQ(rows[0].progress_percent, 0);
  // Must come before the wait for idle, since the job held by the gate could not finish otherwise.
  script->open_gate();
  EXPECT_TRUE(run_until_idle(service));
}

TEST_F(RipRequestsTest, CopiesPagesAndNestsBecomeSheetJobs) {
  RuntimeUnderTest service;
  service.hooks().nest_build_hook = layout->hook();
  file_target(service);
  service.settings().update_rip_settings([&](RipSettings& s) { s.sheet_annotations.item_labels_enabled = true; });
  add_file(service, "file:1", "Twice", 2);
  add_file(service, "file:2", "Pdf", 1, 3);
  add_row(service, "nest:5", "nest", {}, "Gang");
  service.preparation().edit_at(service.preparation().size() - 1).nest_mode = "vector_grouped";
  add_row(service, "nestfile:5:file:6", "nest_file", "nest:5");
  service.row_stores().edit_file_meta("nestfile:5:file:6").valid = true;

  ASSERT_EQ(start_rip_for_selection(service, {"file:1", "file:2", "nest:5"}, {}).status, 0);
  const auto& held = service.rip_jobs().guard_requests();
  ASSERT_EQ(held.size(), 3u);
  // One build per row, in the order of the ids; the nest's file gets none of its own.
  EXPECT_EQ(layout->built, (std::vector<std::string>{"file:1", "file:2", "nest:5"}));
  for (const auto& request : held) {
    SCOPED_TRACE(request.title);
    EXPECT_FALSE(request.single_image);
    ASSERT_EQ(request.sheets.size(), 3u);
    for (std::int32_t i = 0; i < 3; ++i) {
      // Sheet numbers count from zero: 0, 1 and 2 of 3.
      EXPECT_EQ(request.sheets[i].sheet_number, i);
      EXPECT_EQ(request.sheets[i].sheet_count, 3);
      EXPECT_EQ(request.sheets[i].label, request.title);
    }
    EXPECT_EQ(request.preview_sheets.size(), 3u);
    EXPECT_EQ(fs::path(request.output_base_path).parent_path(), out_);
  }
  EXPECT_TRUE(held[0].rip_settings.sheet_annotations.item_labels_enabled);
  EXPECT_FALSE(held[2].rip_settings.sheet_annotations.item_labels_enabled);  // a vector nest: the copy only
  EXPECT_TRUE(service.settings().rip_settings().sheet_annotations.item_labels_enabled);
  EXPECT_EQ(fs::path(held[2].output_base_path).filename(), "Gang");

  // A layout whose items name no source fails plainly.
  RuntimeUnderTest empty;
  empty.hooks().nest_build_hook = layout->hook();
  file_target(empty);
  add_row(empty, "nest:7", "nest", {}, "Blank");
  // The hook is already installed but reads these fields when it builds, so the nest gets one
  // sheet whose only item has an empty source.
  layout->first_source.clear();
  layout->sheets = 1;
  const auto result = start_rip_for_selection(empty, {"nest:7"}, {});
  EXPECT_EQ(result.key, "product_gui_runtime.rip_source_missing");
  EXPECT_EQ(result.message, "Selected RIP layout has no source path.");
  EXPECT_FALSE(empty.runtime_state().notice_pending);
}

TEST_F(RipRequestsTest, PrinterOutputTakesTheEndpointAndTheTcpFolder) {
  RuntimeUnderTest service;
  service.hooks().nest_build_hook = layout->hook();
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "tcp";
    s.output_tcp_host = "";
    s.output_tcp_port = 9300;
  });
  add_file(service, "file:1", "Logo");
  add_file(service, "file:2", "Twice", 2);
  ASSERT_EQ(start_rip_for_selection(service, {"file:1", "file:2"}, {}).status, 0);
  const auto& held = service.rip_jobs().guard_requests();
  ASSERT_EQ(held.size(), 2u);
  for (const auto& request : held) {
    EXPECT_TRUE(request.send_to_printer);
    EXPECT_EQ(request.endpoint.host, "127.0.0.1");
    EXPECT_EQ(request.endpoint.port, 9300);
  }
  // A single image carries a full output path and a sheet job a base path, so the folder is
  // checked on a different field for each.
  EXPECT_EQ(fs::path(held[0].output_path).parent_path(), rt::tcp_output_temp_dir());
  EXPECT_EQ(fs::path(held[1].output_base_path).parent_path(), rt::tcp_output_temp_dir());
}

TEST_F(RipRequestsTest, ANestChecksTheSourceOfEveryFile) {
  RuntimeUnderTest service;
  service.hooks().nest_build_hook = layout->hook();
  add_row(service, "nest:1", "nest", {}, "Gang");
  add_row(service, "nestfile:1:a", "nest_file", "nest:1", "A");
  add_row(service, "nestfile:1:b", "nest_file", "nest:1", "B");
  add_row(service, "file:9", "file", {}, "Outside");
  // Asking to edit the metadata creates the entry, and that alone satisfies the check for this
  // file. B has no entry yet and is the one named.
  service.row_stores().edit_file_meta("nestfile:1:a");
  std::string message;
  std::string key;
  EXPECT_FALSE(check_rip_request_sources(service, service.preparation().rows()[0], message, key));
  EXPECT_EQ(key, "product_gui_runtime.rip_source_guard_entry_missing");
  EXPECT_EQ(message, "RIP source entry is missing: B");
  service.row_stores().edit_file_meta("nestfile:1:b");
  // Passes although file:9 has no entry, because that row is not in the nest. The message and key
  // left by the failed call are cleared.
  EXPECT_TRUE(check_rip_request_sources(service, service.preparation().rows()[0], message, key));
  EXPECT_TRUE(message.empty());
  EXPECT_TRUE(key.empty());
}

TEST_F(RipRequestsTest, ASecondRipWhileTheGuardRunsJoinsItsBatch) {
  RuntimeUnderTest service;
  service.hooks().nest_build_hook = layout->hook();
  file_target(service);
  add_file(service, "file:1", "One");
  add_file(service, "file:2", "Two");
  // The promise keeps the guard unanswered until the test sets its value, so both starts find it
  // still running.
  std::promise<rt::PreRipPolicyGuardResult> slow;
  service.rip_jobs().begin_guard({}, 0x51, slow.get_future());
  ASSERT_EQ(start_rip_for_selection(service, {"file:1"}, {}).status, 0);
  ASSERT_EQ(start_rip_for_selection(service, {"file:2"}, {}).status, 0);
  EXPECT_EQ(service.rip_jobs().guard_requests().size(), 2u);
  slow.set_value({});
  script->gate_open = true;
  collect_pre_rip_guard_completion(service);
  // The sum is checked because the split between waiting and running jobs does not matter here;
  // both requests must have left the guard.
  EXPECT_EQ(service.rip_jobs().waiting().size() + service.rip_jobs().running().size(), 2u);
  EXPECT_TRUE(run_until_idle(service));
}

}  // namespace
}  // namespace qor::test
