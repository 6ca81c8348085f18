// A file or nest-file row joining a nest, and a row taking its file metadata.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "workspace_fixture.h"

namespace qor::test {
namespace {

using AddToNestTest = WorkspaceTest;

// Covers an id that is not in the list and a row of the wrong kind. Both give status 3 but
// different keys, so callers can tell them apart.
TEST_F(AddToNestTest, RefusalsChangeNothing) {
  nest(1, "N", {});
  const auto missing = add_to_nest(*service, "file:9", "", true);
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.key, "product_gui_runtime.nest_add_target_missing");
  EXPECT_EQ(missing.message, "Add-to-nest target row is missing.");
  const auto invalid = add_to_nest(*service, "nest:1", "", true);
  EXPECT_EQ(invalid.status, 3);
  EXPECT_EQ(invalid.key, "product_gui_runtime.nest_add_target_invalid");
  EXPECT_EQ(invalid.message, "Only file rows can be added to a nest.");
  EXPECT_EQ(ids(), std::vector<std::string>{"nest:1"});
  // A refused add must not use up a row number, even though an empty nest id asks for a new nest.
  EXPECT_EQ(service->row_numbers().next(), 1u);
  EXPECT_FALSE(service->runtime_state().notice_pending);
}

TEST_F(AddToNestTest, ANewNestTakesTheFilesPlaceAndTheNextNumber) {
  // Marked stale first, so that the check at the end proves the add itself rebuilt the preview.
  mark_preview_stale(*service);
  // The file sits in the middle and out of numeric order, so taking its place cannot be confused
  // with appending or sorting by number.
  service->preparation().assign({file_row(5), file_row(7, "Logo"), file_row(6)});
  row("file:7").quantity = 3;
  row("file:7").update_copies_text();
  service->row_stores().set_job_settings("file:7", {});
  service->row_stores().edit_file_meta("file:7").path = "/in/logo.png";
  // Above the highest file number, 7, so the new nest becomes nest:8 and the next number is 9.
  service->row_numbers().reset(8);
  service->runtime_state().selected_output_ids = {"out:1"};

  // An empty nest id asks for a new nest. With the last argument true the result carries a message
  // for the operator; with false, as in the next test, a successful add returns an empty one.
  const auto result = add_to_nest(*service, "file:7", "", true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.nest_add");
  EXPECT_EQ(result.message, "Added to nest: Logo");
  // The child id is built from the nest number and the complete old id: 8 and file:7 give
  // nestfile:8:file:7.
  EXPECT_EQ(ids(), (std::vector<std::string>{"file:5", "nest:8", "nestfile:8:file:7", "file:6"}));
  EXPECT_EQ(service->row_numbers().next(), 9u);
  const auto& nest_row = row("nest:8");
  EXPECT_EQ(nest_row.kind, "nest");
  EXPECT_EQ(nest_row.title, "GangSheet 03.14 - 1");
  // Counts file rows, not copies: the file's quantity is 3 and the nest still says 1 file.
  EXPECT_EQ(nest_row.copies_text, "1 file");
  EXPECT_EQ(nest_row.nest_mode, "box");
  EXPECT_TRUE(nest_row.expanded);
  const auto& file = row("nestfile:8:file:7");
  EXPECT_EQ(file.parent_id, "nest:8");
  EXPECT_EQ(file.kind, "nest_file");
  EXPECT_EQ(file.nest_mode, "box");
  EXPECT_FALSE(file.single_copy_edit_available);  // only top-level files offer it
  // The row's stores follow it; its job-settings override is dropped.
  EXPECT_EQ(service->row_stores().row_file_meta().count("file:7"), 0u);
  EXPECT_EQ(service->row_stores().row_file_meta().at("nestfile:8:file:7").path, "/in/logo.png");
  EXPECT_EQ(service->row_stores().row_job_settings().count("file:7"), 0u);
  // Selection moves to the new nest, with its id as first nest and no first file, and the output
  // selection is cleared.
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, std::set<std::string>{"nest:8"});
  EXPECT_EQ(service->runtime_state().selection_first_nest_id, "nest:8");
  EXPECT_EQ(service->runtime_state().selection_first_id, "");
  EXPECT_TRUE(service->runtime_state().selected_output_ids.empty());
  EXPECT_TRUE(preview_rebuilt(*service));
}

TEST_F(AddToNestTest, SilentAddsGroupAfterTheNestsFilesAndMovesKeepTheFileId) {
  files(3);
  service->row_numbers().reset(8);
  // Each add without a nest id opens a nest of its own, so two files end up in nests 8 and 9
  // rather than sharing one.
  EXPECT_EQ(add_to_nest(*service, "file:1", "", false).key, "product_gui_runtime.nest_add");
  EXPECT_EQ(add_to_nest(*service, "file:2", "", false).status, 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"nest:8", "nestfile:8:file:1", "nest:9", "nestfile:9:file:2", "file:3"}));

  const auto silent = add_to_nest(*service, "file:3", "8", false);
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.message, "");
  // The file goes behind the last file of nest 8, not to the end of the list. A nest's files must
  // directly follow its row.
  EXPECT_EQ(ids(), (std::vector<std::string>{"nest:8", "nestfile:8:file:1", "nestfile:8:file:3", "nest:9",
                                             "nestfile:9:file:2"}));
  EXPECT_EQ(row("nest:8").copies_text, "2 files");

  // Moving between nests swaps the prefix instead of adding another: nestfile:8:file:1 becomes
  // nestfile:9:file:1, so the original file id survives any number of moves.
  EXPECT_EQ(add_to_nest(*service, "nestfile:8:file:1", "9", false).status, 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"nest:8", "nestfile:8:file:3", "nest:9", "nestfile:9:file:2",
                                             "nestfile:9:file:1"}));
  EXPECT_EQ(row("nest:8").copies_text, "1 file");
  // Only the two new nests took numbers, 8 and 9; joining or moving takes none.
  EXPECT_EQ(service->row_numbers().next(), 10u);
}

TEST_F(AddToNestTest, FileMetadataFillsTheRowAndKeepsAFoundCrop) {
  auto r = file_row(1);
  gui::runtime::RuntimeFilePreviewMeta meta;
  meta.page = 1;
  meta.page_count = 3;
  meta.width_in = 30.0f;
  meta.height_in = 24.0f;
  meta.active_crop = {1, 1, 10, 10};

  apply_file_preview_meta(*service, r, meta, true);  // not valid: nothing
  EXPECT_EQ(r.page_count, 1u);
  EXPECT_FALSE(r.crop_margin_detected);

  meta.valid = true;
  apply_file_preview_meta(*service, r, meta, true);
  EXPECT_EQ(r.page_index, 1u);
  EXPECT_EQ(r.page_count, 3u);
  EXPECT_TRUE(r.crop_margin_detected);
  EXPECT_EQ(r.size_text, "30.00 x 24.00 in");
  EXPECT_TRUE(r.oversize);  // both sides wider than the 23 in sheet

  // An empty crop does not clear a crop found earlier. At 2 by 24 in just the height exceeds 23
  // in, which is not oversize; both sides have to exceed it.
  meta.active_crop = {0, 0, 0, 0};
  meta.width_in = 2.0f;
  apply_file_preview_meta(*service, r, meta, false);
  EXPECT_TRUE(r.crop_margin_detected);
  EXPECT_EQ(r.size_text, "30.00 x 24.00 in");  // without the flag the text stays
  EXPECT_FALSE(r.oversize);

  // A size override wins, scaled by the processed crop.
  service->row_stores().set_size_override("file:1", {4.0, 2.0});
  // The crop keeps 50 of 100 in width and the full 100 in height, so the 4 x 2 in override becomes
  // 4 * 50 / 100 = 2 by 2 * 100 / 100 = 2. The file's own 2 x 24 in is not used.
  service->row_stores().set_processed_crop("file:1", {0, 0, 50, 100, 100, 100});
  apply_file_preview_meta(*service, r, meta, true);
  EXPECT_EQ(r.size_text, "2.00 x 2.00 in");
}

}  // namespace
}  // namespace qor::test
