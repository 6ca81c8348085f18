// The RIP output list: registering a job's print files as one output or a
// group with children, the copies in the output's folder, the order of the
// rows, removals with their folders and the preview they leave, and the send
// flags.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "rip_output_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Three files give four rows: the group at row 0 and child i at row i + 1. The loop relies on that
// order to match rows, child ids, copies and sheets by index.
TEST_F(RipOutputTest, ThreeFilesMakeAGroupWithOneChildPerFile) {
  const std::vector<std::string> inputs = {print_file("a.prt"), print_file("b.prt"), print_file("c.prt")};
  const std::vector<qtui::PreviewSheet> sheets = {sheet("s1", 10, 5), sheet("s2", 10, 6), sheet("s3", 10, 7)};
  // The empty status argument ends up as "ready" on the row. The last argument, 4, is the job
  // number that the children take over.
  const std::string id = register_rip_output_group(*service, "T", inputs, sheets, "", true, false, 4);
  ASSERT_FALSE(id.empty());

  ASSERT_EQ(service->rip_outputs().rows().size(), 4u);
  EXPECT_EQ(row(0).id, id);
  EXPECT_EQ(row(0).title, "T");
  EXPECT_EQ(row(0).kind, "rip_output_group");
  EXPECT_EQ(row(0).file_count, 3);
  EXPECT_EQ(row(0).status, "ready");
  const auto& group = service->rip_outputs().records().at(id);
  ASSERT_EQ(group.output_paths.size(), 3u);
  ASSERT_EQ(group.child_ids.size(), 3u);
  // The folder name is the id in its file name form, for example "ripout_7" for "ripout:7".
  const fs::path folder = rt::ready_rip_outputs_dir() / rt::make_ripout_id_token(id);
  for (std::size_t i = 0; i < 3; ++i) {
    // The records name the copies in the output's folder, byte for byte the inputs.
    EXPECT_EQ(fs::path(group.output_paths[i]).parent_path(), folder);
    EXPECT_EQ(sha_of(group.output_paths[i]), sha_of(inputs[i]));
    const auto& child_row = row(i + 1);
    EXPECT_EQ(child_row.id, group.child_ids[i]);
    EXPECT_EQ(child_row.title, "T sheet " + std::to_string(i + 1));
    EXPECT_EQ(child_row.kind, "rip_output_child");
    EXPECT_EQ(child_row.parent_id, id);
    EXPECT_EQ(child_row.job_number, 4u);
    const auto& child = service->rip_outputs().records().at(child_row.id);
    // A child names the group's copy and has no copy of its own, so the group and its child share
    // one file on disk.
    EXPECT_EQ(child.output_paths, std::vector<std::string>{group.output_paths[i]});
    // The sheets can be dealt out one per child because there are as many sheets as files.
    ASSERT_EQ(child.preview_sheets.size(), 1u);
    EXPECT_EQ(child.preview_sheets[0].id, sheets[i].id);
    EXPECT_FALSE(child_row.detail.empty());
  }
  EXPECT_TRUE(service->rip_outputs().has_ready());

  const auto state = nlohmann::json::parse(read_text(state_file()));
  ASSERT_EQ(state["outputs"].size(), 1u);  // children are not stored
  EXPECT_EQ(state["outputs"][0]["id"], id);
  // The stored group carries the ids of its children, though the children have no entries of their
  // own.
  EXPECT_EQ(state["outputs"][0]["child_ids"], nlohmann::json(group.child_ids));
}

TEST_F(RipOutputTest, WithFewerSheetsThanFilesTheGroupKeepsThemAll) {
  const std::string id =
      register_rip_output_group(*service, "T", {print_file("a.prt"), print_file("b.prt"), print_file("c.prt")},
                                {sheet("s1", 1, 1), sheet("s2", 1, 1)}, "ready", true, false, 1);
  // Two sheets cannot be matched to three files, so no child gets one and the group holds both.
  EXPECT_EQ(service->rip_outputs().records().at(id).preview_sheets.size(), 2u);
  for (const auto& child : service->rip_outputs().records().at(id).child_ids) {
    EXPECT_TRUE(service->rip_outputs().records().at(child).preview_sheets.empty()) << child;
  }
}

TEST_F(RipOutputTest, OneFileIsOneStandaloneRowAndNoFileRegistersNothing) {
  // Without input files the result is an empty id, and neither a record nor a state file is made.
  EXPECT_EQ(register_rip_output_group(*service, "none", {}, {}, "", true, false, 1), "");
  EXPECT_TRUE(service->rip_outputs().records().empty());
  EXPECT_FALSE(fs::exists(state_file()));

  const std::string id = register_rip_output_group(*service, "", {print_file("one.prt")}, {}, "", false, true, 2);
  ASSERT_EQ(service->rip_outputs().rows().size(), 1u);
  // A standalone output has an empty kind and a file count of 0, though it has one print file; the
  // count belongs to groups.
  EXPECT_EQ(row(0).kind, "");
  // An empty title is replaced by this default.
  EXPECT_EQ(row(0).title, "RIP output");
  EXPECT_EQ(row(0).file_count, 0);
  EXPECT_TRUE(service->rip_outputs().records().at(id).child_ids.empty());
  // Saved to a folder: the print file is not copied.
  EXPECT_EQ(service->rip_outputs().records().at(id).output_paths,
            std::vector<std::string>{(prints_ / "1" / "one.prt").string()});
  const auto state = nlohmann::json::parse(read_text(state_file()));
  ASSERT_EQ(state["outputs"].size(), 1u);
  EXPECT_EQ(state["outputs"][0]["id"], id);
}

TEST_F(RipOutputTest, CopiesOfTheSameNameAreNumberedAndAFailedCopyKeepsItsInput) {
  // The two inputs share a file name but lie in different folders, so they collide only once they
  // are copied into one output folder.
  const std::string first = print_file("sheet.prt", "first");
  const std::string second = print_file("sheet.prt", "second");
  // The trailing slash leaves the path without a file name, and a directory cannot be copied as a
  // print file. Both the fallback name and the failed copy are tested with it.
  const std::string folder_input = (prints_ / "a_folder").string() + "/";
  fs::create_directories(folder_input);
  // The empty path is skipped, so four inputs give three results, yet it still counts as a
  // position: "second" sits at index 2 and is therefore numbered 3.
  const auto copies = rt::make_rip_output_paths("ripout:7", {first, "", second, folder_input});
  const fs::path folder = rt::ready_rip_outputs_dir() / "ripout_7";
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], (folder / "sheet.prt").string());
  EXPECT_EQ(copies[1], (folder / "sheet_3.prt").string());  // numbered by its position
  EXPECT_EQ(read_text(copies[1]), "second");
  // Where the copy fails, the input path stands in the result, so the output does not lose its
  // reference to the file.
  EXPECT_EQ(copies[2], folder_input);
  // With no file name to take, the name is built from the index plus one, so index 3 gives
  // "output_4.prt".
  EXPECT_EQ(rt::rip_output_copy_name(folder_input, 3), "output_4.prt");
  // A backslash separates folders too, so a Windows path is cut down to its last part.
  EXPECT_EQ(rt::rip_output_copy_name("C:\\jobs\\x.prn", 0), "x.prn");

  // Registration numbers the second of two equal names "_2".
  const std::string id = register_rip_output_group(*service, "T", {first, second}, {}, "", true, false, 1);
  // Here "second" is at index 1, since no empty path comes before it, and so gets the number 2.
  const auto& paths = service->rip_outputs().records().at(id).output_paths;
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(fs::path(paths[0]).filename(), "sheet.prt");
  EXPECT_EQ(fs::path(paths[1]).filename(), "sheet_2.prt");
  EXPECT_EQ(read_text(paths[1]), "second");
}

// A print file bound for the printer is kept once: its whole copy in the
// output's folder, the temporary file gone. A copy that stops part-way (the
// disk under the settings folder filled up) leaves no partial file, keeps
// the temporary file for the output and says so in the window.
TEST_F(RipOutputTest, APrintFileIsKeptWholeOnceOrTheWindowSaysWhyNot) {
  // The place of the input matters: a print file in this temporary folder is removed once its copy
  // is kept, while the inputs in the group test are still there to be hashed after registration.
  const fs::path temp = rt::tcp_output_temp_dir();
  // 3145745 bytes: large enough to pass the 1 MiB limit set below, and with 17 bytes over so that
  // the copy does not end on a round block.
  const std::string bytes(3 * 1024 * 1024 + 17, 'P');
  const fs::path first = temp / "logo_1_100.prt";
  write_text(first, bytes);
  const std::string whole = register_rip_output_group(*service, "logo", {first.string()}, {}, "", true, false, 1);
  const auto& kept = service->rip_outputs().records().at(whole).output_paths;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::path(kept[0]).parent_path(), rt::rip_output_preview_store_path(whole));
  EXPECT_EQ(read_text(kept[0]), bytes);
  EXPECT_FALSE(fs::exists(first)) << "the temporary copy stays beside the kept one";
  // Checked before the failing copy, so the pending notice at the end of the test can only come
  // from that second registration.
  EXPECT_FALSE(service->runtime_state().notice_pending);

  const fs::path second = temp / "nest_2_200_S1.prt";
  write_text(second, bytes);
  // Counts the bytes let through across calls of the hook, so the limit holds for the copy as a
  // whole and not for a single write.
  std::size_t taken = 0;
  // The hook takes the place of the write call until the end of the test. It is installed after
  // the first registration, which has to copy without a limit.
  ScopedFileCopySeam full(FileCopySeam{[&](int fd, const void* data, std::size_t size) -> long {
    // Once 1 MiB is through, the hook reports a full disk as a negative error number.
    if (taken >= 1024 * 1024) return -long{ENOSPC};
    // A request that crosses the limit is cut to what is left, so the copy first sees a short
    // write and meets the error on a later call. A request of 3 MiB at the start would write 1
    // MiB.
    const std::size_t part = std::min<std::size_t>(size, 1024 * 1024 - taken);
    // The bytes really reach the disk, so there is a partial file for the copy to clean up.
    const ssize_t n = ::write(fd, data, part);
    if (n > 0) taken += static_cast<std::size_t>(n);
    return n;
  }});
  const std::string cut = register_rip_output_group(*service, "nest", {second.string()}, {}, "", true, false, 2);
  // The record falls back to the temporary file, which must therefore stay and stay whole.
  EXPECT_EQ(service->rip_outputs().records().at(cut).output_paths, std::vector<std::string>{second.string()});
  EXPECT_EQ(read_text(second), bytes);
  std::vector<std::string> left;
  // The iterator throws if the path does not exist, so this also needs the output's folder to be
  // there after the failed copy.
  for (const auto& entry : fs::recursive_directory_iterator(rt::rip_output_preview_store_path(cut))) {
    left.push_back(entry.path().filename().string());
  }
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << "a partial file stays: " << left.front();
  const auto messages = service->runtime_state().messages();
  const std::string expected = "[WARN] RIP output nest was not kept for the printer: Cannot copy " + second.string();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the message is checked below in parts.
  const auto told = std::find_if(messages.begin(), messages.end(),
                                 [&](const std::string& m) { return m.rfind(expected, 0) == 0; });
  if (told == messages.end()) {
    // Lists the messages that did arrive, since a failed search alone would not show how the
    // wording differs.
    std::string shown;
    for (const std::string& m : messages) shown += "\n  " + m;
    ADD_FAILURE() << "no message begins \"" << expected << "\"; the window shows:" << shown;
  } else {
    // The error number from the hook has to reach the operator as the system's own words.
    EXPECT_NE(told->find("No space left on device"), std::string::npos) << *told;
    EXPECT_NE(told->find("may be lost when the computer restarts"), std::string::npos) << *told;
  }
  EXPECT_TRUE(service->runtime_state().notice_pending);
  EXPECT_EQ(service->runtime_state().notice.code, "product_gui_runtime.rip_output_not_kept");
  EXPECT_EQ(service->rip_outputs().copy_failure_text(), "RIP output not kept: nest.");
}

TEST_F(RipOutputTest, RowsSortByOrderIndexWithZeroLast) {
  std::vector<std::string> ids;
  // The orders 7, 3, 0, 3 belong to ids[0] to ids[3]. Sorted, the two 3s come first in the order
  // they were registered, then 7, and 0 goes behind them all.
  for (const std::uint64_t order : {7, 3, 0, 3}) {
    ids.push_back(register_rip_output_group(*service, "o", {print_file("o.prt")}, {}, "", true, false, order));
  }
  EXPECT_EQ(row_ids(), (std::vector<std::string>{ids[1], ids[3], ids[0], ids[2]}));
}

TEST_F(RipOutputTest, RemovingChildrenRebuildsTheirGroupUntilItGoes) {
  const std::string id =
      register_rip_output_group(*service, "T", {print_file("a.prt"), print_file("b.prt"), print_file("c.prt")},
                                {sheet("s1", 1, 1), sheet("s2", 1, 1), sheet("s3", 1, 1)}, "", true, false, 1);
  // The child ids and paths are copied out, because the removals below edit the record they come
  // from.
  const auto children = service->rip_outputs().records().at(id).child_ids;
  const auto copies = service->rip_outputs().records().at(id).output_paths;
  const fs::path folder = rt::rip_output_preview_store_path(id);
  // The previews are written on another thread; waiting for them here keeps a late write from
  // disturbing the folder checks.
  wait_for_store_writes();

  EXPECT_TRUE(remove_rip_outputs(*service, {children[1]}));
  // A reference into the records, valid only while the group exists. It must not be used after the
  // last child is removed below.
  const auto& group = service->rip_outputs().records().at(id);
  EXPECT_EQ(group.child_ids, (std::vector<std::string>{children[0], children[2]}));
  // The ids, paths and sheets of the group shrink together: without the middle child, entries 0
  // and 2 remain and "s3" moves to index 1.
  EXPECT_EQ(group.output_paths, (std::vector<std::string>{copies[0], copies[2]}));
  ASSERT_EQ(group.preview_sheets.size(), 2u);
  EXPECT_EQ(group.preview_sheets[1].id, "s3");
  EXPECT_EQ(row_ids(), (std::vector<std::string>{id, children[0], children[2]}));
  EXPECT_EQ(row(0).file_count, 2);
  EXPECT_TRUE(fs::exists(copies[1]));  // the removed child's file stays with its group
  const auto state = nlohmann::json::parse(read_text(state_file()));
  EXPECT_EQ(state["outputs"][0]["child_ids"], nlohmann::json(group.child_ids));

  // One child is left after this, so the folder with the shared copies has to stay.
  EXPECT_TRUE(remove_rip_outputs(*service, {children[0]}));
  EXPECT_TRUE(fs::exists(folder));
  // Removing the last child takes the group with it: its record, its row and the folder on disk.
  EXPECT_TRUE(remove_rip_outputs(*service, {children[2]}));
  EXPECT_TRUE(service->rip_outputs().records().empty());
  EXPECT_TRUE(service->rip_outputs().rows().empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(service->rip_outputs().has_ready());
}

TEST_F(RipOutputTest, RemovingAGroupTakesItsChildrenAndEveryFolder) {
  const std::string group =
      register_rip_output_group(*service, "G", {print_file("a.prt"), print_file("b.prt")}, {}, "", true, false, 1);
  const std::string single = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 2);
  // Naming the group is enough. Of four records, the group and its two children go and the single
  // output stays.
  EXPECT_TRUE(remove_rip_outputs(*service, {group}));
  EXPECT_EQ(row_ids(), std::vector<std::string>{single});
  EXPECT_EQ(service->rip_outputs().records().size(), 1u);
  EXPECT_FALSE(fs::exists(rt::rip_output_preview_store_path(group)));
  EXPECT_TRUE(fs::exists(rt::rip_output_preview_store_path(single)));
  // When no id matches an output, the result is false; an empty id is treated like an unknown one.
  EXPECT_FALSE(remove_rip_outputs(*service, {"ripout:999", ""}));
}

TEST_F(RipOutputTest, AnOutputFolderThatIsALinkLosesOnlyTheLink) {
  const std::string id = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 1);
  const fs::path folder = rt::rip_output_preview_store_path(id);
  const fs::path elsewhere = make_temp_dir("elsewhere");
  // The print file is moved out first because fs::remove deletes a directory only when it is
  // empty. The link then takes the folder's place under the same path.
  fs::rename(folder / "s.prt", elsewhere / "s.prt");
  fs::remove(folder);
  fs::create_directory_symlink(elsewhere, folder);

  EXPECT_TRUE(remove_rip_outputs(*service, {id}));
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  // The removal must not follow the link and delete what lies behind it.
  EXPECT_TRUE(fs::exists(elsewhere / "s.prt"));
}

TEST_F(RipOutputTest, RemovalWaitsForTheStoreWriteOfItsOutput) {
  // The store is written on its own thread right after registration; removing
  // the output at once must not leave a folder that the write made again.
  for (int round = 0; round < 20; ++round) {
    // The sheet matters: it gives the store something to write, and so a write for the removal to
    // race with. A single round could pass by lucky timing, hence twenty.
    const std::string id =
        register_rip_output_group(*service, "S", {print_file("s.prt")}, {sheet("s1", 2, 2)}, "", true, false, 1);
    EXPECT_TRUE(remove_rip_outputs(*service, {id}));
    // By the time the removal returns, no store write may still be held for the output.
    EXPECT_EQ(service->rip_outputs().preview_store_writes_held(), 0u);
    EXPECT_FALSE(fs::exists(rt::rip_output_preview_store_path(id))) << round;
  }
}

TEST_F(RipOutputTest, RemovingTheSelectedOutputMovesOrClearsThePreview) {
  const std::string a =
      register_rip_output_group(*service, "A", {print_file("a.prt")}, {sheet("sa", 1, 1)}, "", true, false, 1);
  const std::string b =
      register_rip_output_group(*service, "B", {print_file("b.prt")}, {sheet("sb", 1, 1)}, "", true, false, 2);
  auto& state = service->runtime_state();
  state.selected_output_ids = {a, b};
  state.current_output_id = a;
  // The test puts A's sheets and title into the workspace itself, so the removal has a shown
  // preview to replace.
  service->workspace().show_sheets(service->rip_outputs().records().at(a).preview_sheets);
  service->workspace().set_title("A");

  // The current output goes, but B is still selected, so B becomes current and brings its own
  // sheets and title.
  EXPECT_TRUE(remove_rip_outputs(*service, {a}));
  EXPECT_EQ(state.current_output_id, b);
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  EXPECT_EQ(service->workspace().sheets()[0].id, "sb");
  EXPECT_EQ(service->workspace().title(), "B");
  EXPECT_EQ(service->snapshot().preview_title, "B");

  // With nothing left to move to, the selection, the sheets and the title are all cleared, in the
  // runtime state as well as in the snapshot.
  EXPECT_TRUE(remove_rip_outputs(*service, {b}));
  EXPECT_TRUE(state.current_output_id.empty());
  EXPECT_TRUE(state.selected_output_ids.empty());
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_TRUE(service->workspace().title().empty());
  EXPECT_TRUE(service->snapshot().preview_title.empty());
}

TEST_F(RipOutputTest, TheSnapshotRecordsThePreviewSummaryAndKeepsTheTitleWithoutSheets) {
  service->workspace().set_title("T");
  auto first = sheet("s1", 1, 1);
  first.content_signature = 99;
  qtui::PreviewSheetItem item;
  item.id = "item:1";
  first.items.push_back(item);
  // The snapshot taken next is what fills the recorded fields; they are read from the runtime
  // state and not from the returned snapshot.
  service->workspace().show_sheets({first});
  (void)service->snapshot();
  const auto& state = service->runtime_state();
  EXPECT_EQ(state.recorded_first_sheet_text, "s1");
  EXPECT_EQ(state.recorded_first_sheet_caption, "item:1");  // no anchor key: the first item
  EXPECT_EQ(state.recorded_first_sheet_value, 99u);
  EXPECT_TRUE(state.recorded_has_preview_sheets);

  // Clearing the sheets leaves the title alone, unlike the removal of the last output, which
  // empties both.
  service->workspace().clear_sheets();
  EXPECT_EQ(build_main_window_snapshot(*service).preview_title, "T");
}

// The snapshot shows the operator's words and the selection; the rows it was
// built from, and the state file written from them, keep what they held.
TEST_F(RipOutputTest, ASnapshotLeavesTheRowsItShowsAsTheyWere) {
  const std::string id = register_rip_output_group(*service, "A", {print_file("a.prt")}, {}, "", true, false, 1);
  // The snapshot rewords this text for the operator, so a rewording that leaked back into the row
  // would be seen.
  const std::string fixed = "damaged PNG: the data ends early";
  service->rip_outputs().set_row_detail(id, fixed);
  // The selection is held as ids in the runtime state; the snapshot marks its own row from them
  // and leaves the stored row unselected.
  service->runtime_state().selected_output_ids = {id};

  const auto snapshot = service->snapshot();
  ASSERT_EQ(snapshot.ready_output_rows.size(), 1u);
  EXPECT_EQ(snapshot.ready_output_rows[0].detail, "the file ends early");
  EXPECT_TRUE(snapshot.ready_output_rows[0].selected);
  EXPECT_EQ(row(0).detail, fixed);
  EXPECT_FALSE(row(0).selected);

  // Saved after the snapshot, so that the file would show the reworded detail if the snapshot had
  // changed the row.
  save_rip_outputs_state(*service);
  const auto doc = nlohmann::json::parse(read_text(state_file()));
  EXPECT_EQ(doc.at("outputs").at(0).at("detail"), fixed);
}

TEST_F(RipOutputTest, ACollapsedGroupKeepsItsChildrenAcrossSnapshots) {
  const std::string id = register_rip_output_group(*service, "G", {print_file("a.prt"), print_file("b.prt")},
                                                   {sheet("s1", 10, 5), sheet("s2", 10, 6)}, "", true, false, 1);
  const auto children = service->rip_outputs().records().at(id).child_ids;
  // Three records: the group and its two children.
  const std::size_t records = service->rip_outputs().records().size();
  ASSERT_FALSE(service->rip_outputs().rows().at(0).expanded);  // a new group starts closed

  for (int pass = 0; pass < 3; ++pass) {
    // Removing the state file before each snapshot turns a needless save into something visible:
    // the file would be back.
    fs::remove(state_file());
    const auto snapshot = service->snapshot();
    ASSERT_EQ(snapshot.ready_output_rows.size(), 1u) << pass;  // the window shows the group alone
    // The children are still the same outputs: no new records, nothing to save.
    EXPECT_EQ(service->rip_outputs().records().size(), records) << pass;
    EXPECT_EQ(service->rip_outputs().records().at(id).child_ids, children) << pass;
    EXPECT_FALSE(fs::exists(state_file())) << pass;
  }
  // The collapsed children are left out of the snapshot, not out of the row list, which still has
  // three rows.
  EXPECT_EQ(row_ids(), (std::vector<std::string>{id, children[0], children[1]}));

  // Opening the group changes just what is shown: the same snapshot call now gives the group and
  // two children.
  ASSERT_TRUE(service->rip_outputs().toggle_group(id));
  EXPECT_EQ(service->snapshot().ready_output_rows.size(), 3u);
}

TEST_F(RipOutputTest, SendFlagsFollowTheOutputTargetAndTheFiles) {
  const std::string id = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 1);
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_target = "tcp"; });
  // The result tells whether a flag changed. With the target "tcp" the output can be sent, but not
  // in file mode.
  EXPECT_TRUE(refresh_rip_output_send_flags(*service, false));
  EXPECT_TRUE(row(0).sendable);
  EXPECT_FALSE(row(0).file_mode_sendable);

  service->settings().update_rip_settings([&](RipSettings& s) { s.output_target = "file"; });
  // Removed so that the file found after the refresh must have been written by it.
  fs::remove(state_file());
  const auto revision = service->runtime_state().rows_revision;
  // The target is now "file", so the row's flag and the record's save_to_folder both turn on. With
  // true as the second argument the change is also saved, and the row revision rises by one.
  EXPECT_TRUE(refresh_rip_output_send_flags(*service, true));
  EXPECT_TRUE(row(0).file_mode_sendable);
  EXPECT_TRUE(service->rip_outputs().records().at(id).save_to_folder);
  EXPECT_EQ(service->runtime_state().rows_revision, revision + 1);
  EXPECT_TRUE(fs::exists(state_file()));

  fs::remove(state_file());
  // Nothing has changed since the last refresh, so the result is false and no file is written,
  // even with saving asked for.
  EXPECT_FALSE(refresh_rip_output_send_flags(*service, true));
  EXPECT_FALSE(fs::exists(state_file()));

  // Editing the record does not touch its row; the refresh is what carries the missing files over
  // to the flags.
  service->rip_outputs().edit_record(id)->output_paths.clear();
  EXPECT_TRUE(refresh_rip_output_send_flags(*service, false));
  EXPECT_FALSE(row(0).sendable);
  EXPECT_FALSE(service->rip_outputs().has_ready());
}

TEST_F(RipOutputTest, OutputsForDeliveryDropRepeatsUnknownIdsAndChildrenOfNamedGroups) {
  const std::string group =
      register_rip_output_group(*service, "G", {print_file("a.prt"), print_file("b.prt")}, {}, "", true, false, 1);
  const auto children = service->rip_outputs().records().at(group).child_ids;
  const std::string single = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 2);
  const rt::RipOutputs& outputs = service->rip_outputs();
  // The child comes before its group in the request and is still dropped, so the whole list has to
  // be looked at and not just the ids already passed. What remains keeps the order of first
  // mention: single, then group.
  EXPECT_EQ(outputs.collect_rip_output_rows_for_send({children[0], "", single, group, "ripout:404", single}),
            (std::vector<std::string>{single, group}));
  // A child named without its group is delivered on its own.
  EXPECT_EQ(outputs.collect_rip_output_rows_for_send({children[1]}), std::vector<std::string>{children[1]});
  // A file shared by two outputs is listed once.
  const std::string shared = service->rip_outputs().records().at(group).output_paths[0];
  // The single output now has two paths and the group two, one of them shared, so four entries
  // give three distinct files.
  service->rip_outputs().edit_record(single)->output_paths.push_back(shared);
  EXPECT_EQ(outputs.collect_rip_output_paths({single, group}).size(), 3u);
}

}  // namespace
}  // namespace qor::test
