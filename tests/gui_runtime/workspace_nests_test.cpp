// Files moving into and out of nests, ungrouping, removals and their
// messages, and the per-row stores that follow a row's id.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "workspace_fixture.h"

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/preview_fixtures.h"

#include <fstream>
#include <functional>
#include <future>

namespace qor::test {
namespace {
using gui::runtime::RowEffect;
using gui::runtime::RowStores;
using Ids = std::vector<std::string>;

TEST_F(WorkspaceTest, MovingFilesIntoANestAndOutAgain) {
  mark_preview_stale(*service);
  files(3);
  // The last two arguments are the expanded flag and the preview refresh flag, in that order. An
  // empty title asks for a generated one.
  EXPECT_EQ(move_files_to_nest(*service, {"file:3", "file:1"}, "", false, false),
            (Ids{"nestfile:4:file:3", "nestfile:4:file:1"}));
  // The request order, 3 before 1, becomes the order inside the nest. The nest stands at the top,
  // where file:1 was, and file:2 closes up behind its files.
  EXPECT_EQ(ids(), (Ids{"nest:4", "nestfile:4:file:3", "nestfile:4:file:1", "file:2"}));
  EXPECT_EQ(service->row_numbers().next(), 5u);
  // This reference points at a row in the list. The later checks look the nest up again, since
  // moving a file out changes the list.
  const auto& nest = row("nest:4");
  EXPECT_EQ(nest.copies_text, "2 files");
  EXPECT_EQ(nest.subtitle, "box");
  EXPECT_EQ(nest.title, "GangSheet 03.14 - 1");
  EXPECT_FALSE(nest.expanded);
  EXPECT_EQ(row("nestfile:4:file:3").parent_id, "nest:4");
  EXPECT_EQ(row("nestfile:4:file:3").nest_mode, "box");
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, (std::set<std::string>{"nest:4"}));
  EXPECT_EQ(service->runtime_state().selection_first_nest_id, "nest:4");
  // The stale mark set at the start must survive, because the move was asked not to refresh the
  // preview.
  EXPECT_FALSE(preview_rebuilt(*service));

  const auto out = remove_file_from_nest(*service, "nestfile:4:file:3");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.key, "product_gui_runtime.nest_remove");
  EXPECT_EQ(out.message, "Moved out of nest: f3.png");
  // A file that leaves goes to the end of the whole list, not to the place it held before it
  // entered the nest.
  EXPECT_EQ(ids(), (Ids{"nest:4", "nestfile:4:file:1", "file:2", "file:3"}));
  EXPECT_EQ(row("nest:4").copies_text, "1 file");
  EXPECT_EQ(row("file:3").kind, "file");
  EXPECT_EQ(row("file:3").parent_id, "");
  EXPECT_EQ(row("file:3").nest_mode, "");
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, (std::set<std::string>{"file:3"}));
  // The selection moves from the nest to the freed file, so the first selected nest must be
  // cleared with it or it would name a row that is no longer selected.
  EXPECT_EQ(service->runtime_state().selection_first_nest_id, "");

  // The last file out takes its nest (and the nest's override) with it.
  service->row_stores().set_job_settings("nest:4", {});
  // An override was stored for nest:4 just before, so the count of zero below shows that it was
  // erased rather than never there.
  EXPECT_EQ(remove_file_from_nest(*service, "nestfile:4:file:1").status, 0);
  EXPECT_EQ(ids(), (Ids{"file:2", "file:3", "file:1"}));
  EXPECT_EQ(service->row_stores().row_job_settings().count("nest:4"), 0u);

  // file:2 is in the list but in no nest. A row that exists with the wrong kind is reported as a
  // missing target, with status 3.
  const auto missing = remove_file_from_nest(*service, "file:2");
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.key, "product_gui_runtime.nest_remove_target_missing");
  EXPECT_EQ(missing.message, "Remove-from-nest target file is missing.");
}

// Both ways of making a nest draw from the same counter, so their ids can't collide. Starting at
// 7, add_to_nest makes nest:7, the move makes nest:8, a move that finds no usable file burns 9,
// and the counter ends at 10.
TEST_F(WorkspaceTest, OneCounterNumbersNestsWhoeverMakesThem) {
  files(3);
  // Setting the counter well past the three files makes it plain that the nest number comes from
  // the counter and not from the number of rows.
  service->row_numbers().reset(7);
  EXPECT_EQ(add_to_nest(*service, "file:2", "", false).status, 0);
  EXPECT_NE(find_preparation_row(*service, "nest:7"), nullptr);
  mark_preview_stale(*service);
  // With both flags set the nest starts expanded and the stale preview is rebuilt within the call,
  // the opposite of the first test.
  EXPECT_EQ(move_files_to_nest(*service, {"file:1"}, "Team", true, true), (Ids{"nestfile:8:file:1"}));
  EXPECT_EQ(row("nest:8").title, "Team");
  EXPECT_TRUE(row("nest:8").expanded);
  EXPECT_TRUE(preview_rebuilt(*service));
  EXPECT_EQ(service->row_numbers().next(), 9u);

  // Only nests and nest files named: nothing moves, the number is still used up.
  EXPECT_EQ(move_files_to_nest(*service, {"nest:7", "nestfile:7:file:2", "file:99"}, "", false, false), Ids{});
  EXPECT_EQ(service->row_numbers().next(), 10u);
  EXPECT_EQ(find_preparation_row(*service, "nest:9"), nullptr);
  // An empty request returns before a number is taken, so the counter stays at 10. A request that
  // names only unusable rows does take one.
  EXPECT_EQ(move_files_to_nest(*service, {}, "", false, false), Ids{});
  EXPECT_EQ(service->row_numbers().next(), 10u);
}

// The request holds 31 ids for 30 files, with file:30 at both ends. The first mention decides the
// place, so file:30 leads and its repeat is ignored. The list ends with 31 rows: the 30 files and
// their new nest.
TEST_F(WorkspaceTest, DuplicateRequestsMoveOnceAndLargeMovesAreTraced) {
  files(30);
  Ids request;
  for (int i = 30; i >= 1; --i) request.push_back("file:" + std::to_string(i));
  request.push_back("file:30");
  const auto moved = move_files_to_nest(*service, request, "", true, false);
  ASSERT_EQ(moved.size(), 30u);
  EXPECT_EQ(moved.front(), "nestfile:31:file:30");
  EXPECT_EQ(service->preparation().size(), 31u);
  std::ifstream log(gui::runtime::runtime_perf_telemetry_log_path());
  std::string line;
  // Keeps only the last line, as the log may already hold entries from earlier work. The check
  // therefore needs the move to be the latest event written.
  for (std::string next; std::getline(log, next);) line = next;
  EXPECT_NE(line.find(" source=runtime event=move_files_to_nest ms="), std::string::npos) << line;
  // The trace counts the raw request, 31 with the duplicate, beside the 30 files really moved. The
  // insert index is 0 because file:1, the first row of the list, is among them.
  EXPECT_NE(line.find(" requested=31 moved=30 before_rows=30 after_rows=31 insert_index=0 expanded=1 refresh_preview=0"),
            std::string::npos)
      << line;
}

// One drag call covers several outcomes, told apart by the key: an empty request fails with status
// 3, a nest as target takes the files in, any other target here takes nest files out, and a plain
// file dropped on a plain file does nothing.
TEST_F(WorkspaceTest, DraggingRowsOntoANestOrOutOfNests) {
  files(4);
  move_files_to_nest(*service, {"file:1", "file:2"}, "A", false, false);  // nest:5
  move_files_to_nest(*service, {"file:3"}, "B", false, false);            // nest:6

  const auto empty = move_rows_out_of_nest(*service, {}, "nest:5");
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.key, "product_gui_runtime.move_empty");
  EXPECT_EQ(empty.message, "Move preparation request has no rows.");

  // Mixes a loose file with one that sits in another nest. Both count as moved, and file:1 changes
  // its prefix from nest 5 to nest 6.
  const auto into = move_rows_out_of_nest(*service, {"file:4", "nestfile:5:file:1"}, "nest:6");
  EXPECT_EQ(into.status, 0);
  EXPECT_EQ(into.key, "product_gui_runtime.move_preparation");
  EXPECT_EQ(into.message, "Moved 2 file(s) to nest: B");
  EXPECT_NE(find_preparation_row(*service, "nestfile:6:file:1"), nullptr);
  EXPECT_NE(find_preparation_row(*service, "nestfile:6:file:4"), nullptr);

  // The target does not exist, yet the move succeeds, since files that leave a nest need no
  // target. The nest:5 entry is not a nest file and is left out of the count of 2.
  const auto out = move_rows_out_of_nest(*service, {"nestfile:6:file:1", "nestfile:6:file:4", "nest:5"}, "file:99");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.key, "product_gui_runtime.move_out_of_nest");
  EXPECT_EQ(out.message, "Moved 2 file(s) out of nest.");

  const auto one = move_rows_out_of_nest(*service, {"nestfile:6:file:3"}, "file:1");
  EXPECT_EQ(one.key, "product_gui_runtime.move_out_of_nest");
  // For a single file the result carries no message; the text goes to the runtime's status line
  // instead, in the wording of remove_file_from_nest.
  EXPECT_EQ(one.message, "");
  EXPECT_EQ(service->runtime_state().status_text(), "Moved out of nest: f3.png");

  const auto none = move_rows_out_of_nest(*service, {"file:1"}, "file:2");
  // Nothing to do is not an error: the status stays 0 and only the key tells the caller that no
  // row moved.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.key, "product_gui_runtime.move_no_target");
}

// The nest was filled with file:2 before file:1, and that order must hold after ungrouping, behind
// the untouched file:3.
TEST_F(WorkspaceTest, UngroupingPutsTheFilesLastInTheirOrder) {
  files(3);
  service->settings().set_default_nest_mode("vector");
  move_files_to_nest(*service, {"file:2", "file:1"}, "", false, false);  // nest:4
  const auto missing = ungroup_nest(*service, "file:3");
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.key, "product_gui_runtime.ungroup_target_missing");
  EXPECT_EQ(missing.message, "Ungroup target nest is missing.");

  const auto done = ungroup_nest(*service, "nest:4");
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.key, "product_gui_runtime.ungroup_nest");
  EXPECT_EQ(done.message, "Nest ungrouped.");
  EXPECT_EQ(ids(), (Ids{"file:3", "file:2", "file:1"}));
  // Ungrouped files keep the nest mode, whereas a file taken out alone, as in the first test, has
  // it emptied.
  EXPECT_EQ(row("file:2").nest_mode, "vector");
  EXPECT_EQ(row("file:2").kind, "file");
  EXPECT_EQ(row("file:2").copies_text, "1 copy");
  // All the freed files become the selection, where leaving singly selects just the one file.
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, (std::set<std::string>{"file:1", "file:2"}));
}

TEST_F(WorkspaceTest, RemovalsAndTheirMessages) {
  files(5);
  move_files_to_nest(*service, {"file:1", "file:2", "file:3"}, "A", false, false);  // nest:6
  // Only the message is built here. The nest and its files stay in the list, which is why the next
  // calls can still look them up.
  EXPECT_EQ(gui::runtime::remove_rows_from_list(row("nest:6"), service->preparation().rows()),
            "Removed nest: A (3 file(s)).");
  row("nestfile:6:file:1").title = "x";
  EXPECT_EQ(gui::runtime::remove_rows_from_list(row("nestfile:6:file:1"), service->preparation().rows()),
            "Removed from nest: x");
  row("file:4").title = "y";
  EXPECT_EQ(gui::runtime::remove_rows_from_list(row("file:4"), service->preparation().rows()), "Removed from list: y");

  // A nest goes with its files, and all of them reach the hot-folder side first.
  service->runtime_state().set_preparation_selection({"nest:6", "file:5"}, "nest:6", "", false);
  hot_folder_sources();
  EXPECT_TRUE(remove_preparation_row(*service, "nest:6", "manual remove", true));
  EXPECT_EQ(ids(), (Ids{"file:4", "file:5"}));
  EXPECT_EQ(std::set<std::string>(finished.begin(), finished.end()),
            (std::set<std::string>{"nestfile:6:file:1", "nestfile:6:file:2", "nestfile:6:file:3"}));
  // The three files are reported together in one finish call with the given reason, not one call
  // per file.
  EXPECT_EQ(finish_reports("manual remove", 3), 1u);
  EXPECT_EQ(rows_present, 3);
  // Only the removed row leaves the selection; file:5, selected beside it, stays selected.
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, (std::set<std::string>{"file:5"}));
  EXPECT_EQ(service->runtime_state().selection_first_nest_id, "");

  // The only file of a nest takes the nest along; without the flag nothing is finalised.
  move_files_to_nest(*service, {"file:4"}, "", false, false);  // nest:7
  EXPECT_TRUE(remove_preparation_row(*service, "nestfile:7:file:4", "ripped", false));
  EXPECT_EQ(ids(), (Ids{"file:5"}));
  // Still the three from the nest above, so file:4 was not reported.
  EXPECT_EQ(finished.size(), 3u);
  // An unknown id gives false and changes nothing that a caller would have to undo.
  EXPECT_FALSE(remove_preparation_row(*service, "file:404", "manual remove", false));
}

// Every per-row store, filled under file:3 and followed through a stay in a
// nest, a return, a nest that is ungrouped, and the removal.
TEST_F(WorkspaceTest, PerRowStoresFollowTheRowThroughEveryChange) {
  using Service = RuntimeUnderTest;
  // One table row per store: how to put an entry under an id, how to ask whether it is there, and
  // what should become of it at each step. A new per-row store is covered by adding one row with
  // its three flags.
  struct Store {
    const char* name;
    std::function<void(Service&, const std::string&)> fill;
    std::function<bool(Service&, const std::string&)> holds;
    // Where the entry is after entering a nest: under the new id, or still under the old.
    bool moves_in;
    bool moves_out;  // back under the file id on leaving the nest
    bool erased_on_remove;
  };
  // A store of the row stores, by its member function.
  const auto key_in = [](auto member) {
    // Calls the store's accessor through a member pointer, so any accessor whose result has
    // count() fits, set or map alike.
    return [member](Service& s, const std::string& id) { return (s.row_stores().*member)().count(id) != 0; };
  };
  const auto preview_key_in = [](auto map) {
    return [map](Service& s, const std::string& id) { return map(s.workspace()).count(id) != 0; };
  };
  const std::vector<Store> stores = {
      {"file meta", [](Service& s, const std::string& id) { s.row_stores().edit_file_meta(id).valid = true; },
       key_in(&RowStores::row_file_meta), true, true, true},
      {"size override", [](Service& s, const std::string& id) { s.row_stores().set_size_override(id, {2, 3}); },
       key_in(&RowStores::row_size_overrides), true, true, true},
      {"ai upscale set", [](Service& s, const std::string& id) { s.row_stores().set_effect(RowEffect::ai_upscale, id, true); },
       key_in(&RowStores::ai_upscale_rows), true, true, true},
      {"background set", [](Service& s, const std::string& id) { s.row_stores().set_effect(RowEffect::background_removal, id, true); },
       key_in(&RowStores::background_removal_rows), true, true, true},
      {"halftone set", [](Service& s, const std::string& id) { s.row_stores().set_effect(RowEffect::halftone, id, true); },
       key_in(&RowStores::halftone_rows), true, true, true},
      {"knockout set", [](Service& s, const std::string& id) { s.row_stores().set_effect(RowEffect::knockout, id, true); },
       key_in(&RowStores::knockout_rows), true, true, true},
      {"effect state", [](Service& s, const std::string& id) { s.row_stores().set_effect_settings(id, {}); },
       key_in(&RowStores::row_effect_settings), true, true, true},
      {"processed crop", [](Service& s, const std::string& id) { s.row_stores().set_processed_crop(id, {0, 0, 1, 1, 2, 2}); },
       key_in(&RowStores::row_processed_crops), true, true, true},
      {"edit-single-copy id", [](Service& s, const std::string& id) { s.runtime_state().selection_extra_id = id; },
       [](Service& s, const std::string& id) { return s.runtime_state().selection_extra_id == id; }, true, true, true},
      {"running file preview",
       [](Service& s, const std::string& id) {
         gui::runtime::FilePreviewTaskSlot slot;
         slot.row_id = id;
         s.workspace().file_previews().start(std::move(slot));
       },
       [](Service& s, const std::string& id) {
         const auto it = s.workspace().file_previews().running().find(id);
         // Checks the key and the row id written inside the slot. A rename that changed just the
         // key would leave the finished result addressed to the old row.
         return it != s.workspace().file_previews().running().end() && it->second.row_id == id;
       },
       true, true, false},
      {"running detail preview",
       [](Service& s, const std::string& id) {
         gui::runtime::DetailPreviewTaskSlot slot;
         slot.row_id = id;
         s.workspace().detail_decodes().start(std::move(slot));
       },
       [](Service& s, const std::string& id) {
         const auto* slot = s.workspace().detail_decodes().find(id);
         return slot != nullptr && slot->row_id == id;
       },
       true, true, false},
      {"queued file preview",
       [](Service& s, const std::string& id) { s.workspace().file_previews().push({id, "/in/x.png", 0, true}); },
       [](Service& s, const std::string& id) {
         return std::any_of(s.workspace().file_previews().queue().begin(), s.workspace().file_previews().queue().end(),
                            [&](const auto& request) { return request.row_id == id; });
       },
       true, true, false},
      {"ai-upscaled preview",
       [](Service& s, const std::string& id) {
         gui::runtime::PreviewCacheEntry entry;
         entry.ready = true;
         s.workspace().images().publish_upscaled(id, entry);
       },
       preview_key_in([](gui::runtime::WorkspacePreviews& p) -> auto& { return p.images().upscaled(); }), true, true,
       true},
      {"ai-upscale state",
       [](Service& s, const std::string& id) { s.workspace().ai_upscales().begin(id, ""); },
       [](Service& s, const std::string& id) { return s.workspace().ai_upscales().find(id) != nullptr; }, true, true,
       true},
      {"finished ai upscale",
       [](Service& s, const std::string& id) {
         // The result is already set, so the task counts as finished and a removal drops it at
         // once. A running one would stay until collected, which the next test covers.
         std::promise<gui::runtime::RuntimeAiUpscaleCompletion> done;
         done.set_value({});
         gui::runtime::AiUpscalePreviewTaskSlot slot;
         slot.result = done.get_future();
         s.workspace().ai_upscales().start(id, std::move(slot));
       },
       [](Service& s, const std::string& id) { return s.workspace().ai_upscales().has_task(id); }, true, true,
       true},
      {"single-file preview row",
       [](Service& s, const std::string& id) { s.workspace().single_row().show(id); },
       [](Service& s, const std::string& id) { return s.workspace().single_row().id() == id; }, true, false, true},
  };

  files(3);
  const std::string file = "file:3";
  for (const auto& store : stores) store.fill(*service, file);
  // Filled apart from the table because a job override does not follow its file: it stays under
  // file:3 while the row lives under its nest id.
  service->row_stores().set_job_settings(file, {});
  service->workspace().images().detail().store("some key", solid_preview_image(2, 2, 0xFF000000u));
  // A neighbour's entry, there to show that removing file:3 leaves other rows' upscaled previews
  // alone. The two caches filled around it use keys that are not row ids.
  service->workspace().images().publish_upscaled("file:1", {});
  service->workspace().images().processed().store("other key", {});

  const auto expect_under = [&](const std::string& step, const std::string& id, auto wanted) {
    for (const auto& store : stores) {
      // The step, store name and id go into the failure text, since one line checks every store at
      // every step.
      EXPECT_EQ(store.holds(*service, id), wanted(store)) << step << ": " << store.name << " under " << id;
    }
  };

  // Into a nest: everything but the job override follows.
  move_files_to_nest(*service, {file}, "", false, false);  // nest:4
  const std::string in_nest = "nestfile:4:file:3";
  expect_under("entered", in_nest, [](const Store& s) { return s.moves_in; });
  expect_under("entered", file, [](const Store& s) { return !s.moves_in; });
  EXPECT_EQ(service->row_stores().row_job_settings().count(file), 1u);

  // Out again: the stores that move back do; an override under the nest-file id is dropped.
  service->row_stores().set_job_settings(in_nest, {});
  remove_file_from_nest(*service, in_nest);
  expect_under("left", file, [](const Store& s) { return !s.moves_in || s.moves_out; });
  // Of the table, only the single-file preview row has moves_out false, so it alone is still found
  // under nestfile:4:file:3 here.
  expect_under("left", in_nest, [](const Store& s) { return s.moves_in && !s.moves_out; });
  EXPECT_EQ(service->row_stores().row_job_settings().count(in_nest), 0u);
  EXPECT_EQ(service->row_stores().row_job_settings().count(file), 1u);

  // Into a nest that is then ungrouped: the entering rules both ways.
  for (const auto& store : stores) store.fill(*service, file);
  move_files_to_nest(*service, {file}, "", false, false);  // nest:5
  ungroup_nest(*service, "nest:5");
  // Here even the single-file preview row returns to file:3, so moves_out plays no part and every
  // store must hold the file id.
  expect_under("ungrouped", file, [](const Store&) { return true; });
  EXPECT_EQ(service->row_stores().row_job_settings().count(file), 1u);

  // Removed: every store that drops entries does, and the preview caches
  // empty in the next poll.
  EXPECT_TRUE(remove_preparation_row(*service, file, "manual remove", false));
  // What remains under the removed id is the running file preview, the running detail preview and
  // the queued request; the rest must be gone.
  expect_under("removed", file, [](const Store& s) { return !s.erased_on_remove; });
  EXPECT_EQ(service->row_stores().row_job_settings().count(file), 0u);
  EXPECT_EQ(service->workspace().images().upscaled().count("file:1"), 1u);  // only the removed row's entry goes
  EXPECT_FALSE(service->workspace().single_row().shown());
  (void)service->snapshot();
  // Empty only after the snapshot above, which acts as the poll. Both caches go as a whole, though
  // their keys name no row.
  EXPECT_TRUE(service->workspace().images().detail().empty());
  EXPECT_TRUE(service->workspace().images().processed().empty());
}

// Sets a task that cannot finish beside one that already has, then removes both rows. The first
// gets its cancel flag set and keeps its slot, so that its result can still be taken; the second
// is dropped at once.
TEST_F(WorkspaceTest, RemovalCancelsARunningAiUpscaleTaskAndKeepsItUntilCollected) {
  files(2);
  std::promise<gui::runtime::RuntimeAiUpscaleCompletion> running;
  gui::runtime::AiUpscalePreviewTaskSlot task;
  task.cancel = std::make_shared<std::atomic<bool>>(false);
  task.result = running.get_future();
  // Copied before the slot is moved away, so the test shares the flag and can read it after the
  // removal.
  const auto cancel = task.cancel;
  service->workspace().ai_upscales().start("file:1", std::move(task));
  gui::runtime::AiUpscalePreviewTaskSlot done;
  std::promise<gui::runtime::RuntimeAiUpscaleCompletion> finished;
  finished.set_value({});
  done.result = finished.get_future();
  service->workspace().ai_upscales().start("file:2", std::move(done));

  remove_preparation_row(*service, "file:1", "manual remove", false);
  remove_preparation_row(*service, "file:2", "manual remove", false);
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(service->workspace().ai_upscales().has_task("file:1"));
  EXPECT_FALSE(service->workspace().ai_upscales().has_task("file:2"));
  // Ends the task with a value before the promise goes out of scope. Otherwise its destructor
  // would leave a broken-promise error in the future that the slot still holds.
  running.set_value({});
}

}  // namespace
}  // namespace qor::test
