// Names and choices around finished outputs: the processed RIP source's
// cache path, the proposed save path, raster references, the list order and
// the output selection.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "rip_output_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_output_preview_store.h"
#include "settings/job_settings_file.h"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// One input is altered at a time and earlier alterations stay in place, so each new path has to
// differ from all the paths before it, not just from the base. An input left out of the name would
// make two different sources share one cached file.
TEST_F(RipOutputTest, TheProcessedSourcePathFollowsEveryInputOfTheRow) {
  gui::runtime::RuntimeAreas& s = *service;
  s.preparation().push(preparation_row("file:1", "file", {}, "Art"));
  s.row_stores().set_size_override("file:1", {5.0, 4.0});
  rt::RuntimeFilePreviewMeta meta;
  meta.page = 0;
  meta.active_crop = {1, 2, 30, 40};
  rt::ProcessedSource processed;
  processed.path = print_file("up.png");
  // Captures by reference and looks up row 0 on each call, so later edits to the meta, the
  // processed source or the row stores reach the next path without rebuilding anything.
  const auto path_of = [&] { return processed_rip_source_path(s, s.preparation().rows()[0], meta, processed); };

  const std::string base = path_of();
  EXPECT_EQ(fs::path(base).parent_path().filename(), "rip_sources");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the name begins with this prefix.
  EXPECT_EQ(fs::path(base).filename().string().rfind("rip_source_", 0), 0u);
  EXPECT_EQ(fs::path(base).extension(), ".png");
  EXPECT_EQ(path_of(), base);  // the same inputs, the same file

  std::vector<std::string> seen{base};
  const auto changed = [&](const char* what) {
    const std::string p = path_of();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), p), seen.end()) << what;
    seen.push_back(p);
  };
  // Index 2 is the crop's width, here 30 to 31: a single pixel is enough to need another file.
  meta.active_crop[2] = 31;
  changed("crop");
  meta.page = 1;
  changed("page");
  processed.page_index = 2;
  changed("processed page");
  // The tiny step from 5.0 to 5.0001 would vanish if the size were rounded coarsely before it went
  // into the name, and the old file would be reused for the new size.
  s.row_stores().set_size_override("file:1", {5.0001, 4.0});
  changed("size by 0.0001 in");
  processed.path = print_file("other.png");
  changed("processed source");
}

// Walks the fallbacks in order: the output's own path, then its file name inside the custom
// folder, then a generic name for an id without a record, placed in the custom folder or else in
// the current directory.
TEST_F(RipOutputTest, TheSaveDialogProposesTheFilesFolderOrTheCustomOne) {
  const std::string id = register_rip_output_group(*service, "S", {print_file("sheet.prt")}, {}, "", true, false, 1);
  const std::string file = service->rip_outputs().records().at(id).output_paths.front();
  // Fetches the settings anew on each call, so every update below takes effect at the next
  // proposal.
  const auto suggested = [&](const std::string& output_id) {
    return rt::suggested_rip_output_save_path(service->rip_outputs(), service->settings().rip_settings(), output_id);
  };
  EXPECT_EQ(suggested(id), file);

  const fs::path custom = make_temp_dir("custom_out");
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.custom_output_folder_enabled = true;
    s.custom_output_folder_path = custom.string();
  });
  EXPECT_EQ(suggested(id), (custom / "sheet.prt").string());
  EXPECT_EQ(suggested("ripout:404"), (custom / "rip_output.prt").string());

  service->settings().update_rip_settings([&](RipSettings& s) { s.custom_output_folder_enabled = false; });
  EXPECT_EQ(suggested("ripout:404"), (fs::current_path() / "rip_output.prt").string());

  // Boards and heads that take ".prn" files name the proposal so.
  JobSettings job = load_job_settings(service->settings().rip_settings());
  // The job settings are never handed to the proposal. It gets only the RIP settings, so the
  // change has to be saved before the extension can follow it.
  job.device_board = DeviceBoard::BYHX;
  ASSERT_TRUE(save_job_settings(job));
  EXPECT_EQ(fs::path(suggested("ripout:404")).filename(), "rip_output.prn");
  // Moves the board off BYHX before trying the head, so that the second ".prn" is not owed to the
  // board from the previous step.
  job.device_board = DeviceBoard::Hoson;
  job.print_head = PrintHead::i1600;
  ASSERT_TRUE(save_job_settings(job));
  EXPECT_EQ(fs::path(suggested("ripout:404")).filename(), "rip_output.prn");
}

// Job 0 is the smallest number but must land behind job 7. "b" and "d" both carry job 3 and were
// added in that order, so the sort has to be stable to give b, d, a, c.
TEST_F(RipOutputTest, RowsSortByJobWithJobZeroLastAndTiesInTheirOrder) {
  for (const auto& [id, job] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"a", 7}, {"b", 3}, {"c", 0}, {"d", 3}}) {
    qtui::QueueRow r;
    r.id = id;
    r.job_number = job;
    service->rip_outputs().add_row(r);
  }
  service->rip_outputs().sort_rows();
  EXPECT_EQ(row_ids(), (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST_F(RipOutputTest, SelectingOutputsShowsTheCurrentOnesSheets) {
  const std::string group = register_rip_output_group(*service, "G", {print_file("a.prt"), print_file("b.prt")},
                                                      {sheet("s1", 10, 10), sheet("s2", 10, 10)}, "", true, false, 1);
  const std::string child = service->rip_outputs().records().at(group).child_ids.front();
  const std::string bare = register_rip_output_group(*service, "B", {print_file("c.prt")}, {}, "", true, false, 2);
  auto& state = service->runtime_state();
  // Fills the preparation side first, so that the checks below prove the output selection clears
  // it rather than finding it empty already.
  state.selected_preparation_ids = {"file:1"};
  service->workspace().single_row().show("file:1");

  // The first id passed, the group, becomes the current output and supplies the sheets and the
  // title. The child is only selected along with it.
  auto result = set_rip_output_selection(*service, {group, child});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.output_selection");
  EXPECT_EQ(state.current_output_id, group);
  EXPECT_EQ(state.selected_output_ids, (std::set<std::string>{group, child}));
  EXPECT_TRUE(state.selected_preparation_ids.empty());
  EXPECT_FALSE(service->workspace().single_row().shown());
  EXPECT_EQ(service->workspace().sheets().size(), 2u);
  EXPECT_EQ(service->workspace().title(), service->rip_outputs().records().at(group).preview_title);
  for (const auto& r : service->rip_outputs().rows()) EXPECT_EQ(r.selected, r.id == group || r.id == child) << r.id;

  // This output was registered without sheets, so the two sheets and the title of the earlier
  // group must go instead of staying on screen under the wrong selection.
  EXPECT_EQ(set_rip_output_selection(*service, {bare}).status, 0);
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_TRUE(service->workspace().title().empty());

  // An empty output selection differs from the one above: it leaves the selected preparation rows
  // alone, yet still raises the rows revision.
  state.selected_preparation_ids = {"file:2"};
  const auto revision = state.rows_revision;
  EXPECT_EQ(set_rip_output_selection(*service, {}).status, 0);
  EXPECT_TRUE(state.current_output_id.empty());
  EXPECT_TRUE(state.selected_output_ids.empty());
  EXPECT_EQ(state.selected_preparation_ids, std::set<std::string>{"file:2"});
  EXPECT_GT(state.rows_revision, revision);
}

TEST_F(RipOutputTest, AnEmptyRasterNameIsNullAndTheStoreReadsEveryFormOfNone) {
  using nlohmann::json;
  EXPECT_TRUE(rt::raster_file_json("").is_null());
  EXPECT_EQ(rt::raster_file_json("sheet_1_raster.png"), (json{{"png", "sheet_1_raster.png"}}));
  const fs::path store = rt::rip_output_preview_store_path("ripout:7") / "preview_sheets.json";
  // An absent raster may be stored as null or as an empty object. Both must give a sheet with an
  // invalid image while its other fields, such as the width of 12, are still read.
  for (const json& none : {json(nullptr), json::object()}) {
    json sheet{{"id", "s"}, {"raster_width_px", 12}};
    sheet["raster_image"] = none;
    write_text(store, json{{"sheets", {sheet}}}.dump());
    const auto sheets = rt::read_rip_output_preview_store("ripout:7");
    ASSERT_EQ(sheets.size(), 1u) << sheet.dump();
    EXPECT_FALSE(qtui::preview_image_is_valid(sheets[0].raster_image));
    EXPECT_EQ(sheets[0].raster_width_px, 12);
  }
  // The third form has no raster key at all. The sheet must still be counted, not dropped for the
  // missing key.
  json missing{{"id", "s"}, {"raster_width_px", 12}};
  write_text(store, json{{"sheets", {missing}}}.dump());
  ASSERT_EQ(rt::read_rip_output_preview_store("ripout:7").size(), 1u);
}

}  // namespace
}  // namespace qor::test
