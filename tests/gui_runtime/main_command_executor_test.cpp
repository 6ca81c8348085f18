// The main command executor: dispatch and target checks, the row edits with
// their texts and selections, the output actions, the preview background and
// effect toggles, and the actions that are only forwarded.

#include "executor_fakes.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/row_operations.h"
#include "settings/rip_settings_file.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::test {
namespace {

using Action = rt::ProductGuiSideEffectAction;

// A crop no measurement gives: gone once the crop is measured again.
constexpr rt::ProcessedCropRecord kStaleCrop{1, 1, 1, 1, 9, 9};

// Fixture for driving the main command executor against a real runtime service. run hands over a
// finished plan, while gesture starts one step earlier, from a row id and a command text, and so
// covers the routing as well. Both use window handle 77. A test that needs a scripted dialog or an
// update client sets the member first, then calls install_all, and creates the service after that.
class ExecutorTest : public RuntimeServiceTest {
 protected:
  // Takes the two shared pointers as they are at this moment, so a member assigned after the call
  // does not reach the seams. Either may be null, as it is in the tests that install without
  // scripting anything.
  void install_all() {
    rt::RuntimeSeams seams;
    seams.settings_dialog_door = dialogs;
    seams.update_client = update_client;
    rt::install_runtime_seams(std::move(seams));
  }
  qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, rt::ProductGuiSideEffectPlan plan) {
    return areas.execute_main_command(plan, qtui::make_ui_window_context(77));
  }
  // Uses the service's own interaction handlers, so the text is classified and parsed before
  // anything is executed. A test through here fails when either the routing or the edit is wrong.
  qtui::CommandResult gesture(gui::runtime::RuntimeAreas& areas, const std::string& row_id,
                              const std::string& command_id) {
    return rt::route_row_command_interaction(areas.interaction_handlers(), row_id, command_id,
                                             qtui::make_ui_window_context(77));
  }
  // The default seams everywhere.
  static void install_defaults() { rt::reset_runtime_seams(); }
  // The row came from the hot folder with `path` as its source, and finished
  // sources are deleted.
  static void hotfolder_source(gui::runtime::RuntimeAreas& areas, const std::string& row_id,
                               const std::filesystem::path& path) {
    // Only the path is filled in; the other fields of the snapshot keep their defaults.
    SourceIdentitySnapshot source;
    source.normalized_path = path.string();
    mark_hotfolder_source(areas, row_id, source);
    // The handling is a setting of the whole service, not of the row, so one call makes it hold
    // for the other marked rows too.
    areas.settings().update_hotfolder_settings(
        [&](HotFolderSettings& s) { s.success_source_handling = HotFolderSuccessSourceHandling::delete_source; });
  }
  // The answer for a row that is not there to be removed, whether the id was unknown from the
  // start or the row went away during the removal.
  static void expect_already_removed(const qtui::CommandResult& result) {
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.key, "product_gui_runtime.remove_target_missing");
    EXPECT_EQ(result.message, "Selected item is already removed.");
  }
  // A nest "N" (key 1) with two nest files, and a file "Logo".
  static void fill_rows(gui::runtime::RuntimeAreas& areas) {
    // Tests address these rows by position: 0 is the nest, 1 and 2 are its files, 3 is "Logo". A
    // changed order or a row put in between breaks those checks. The last argument ties a nest
    // file to its nest.
    areas.preparation().assign({prep_row("nest:1", "nest", "N", 0),
                                  prep_row("nestfile:1:file:2", "nest_file", "A", 1, "nest:1"),
                                  prep_row("nestfile:1:file:3", "nest_file", "B", 1, "nest:1"),
                                  prep_row("file:4", "file", "Logo", 1)});
  }

  // Null unless a test scripts the size dialog; it must be set before install_all.
  std::shared_ptr<ScriptedSizeDialog> dialogs;
  std::shared_ptr<rt::UpdateClientSeam> update_client;
};

// Three ways to miss a target share one result: a code that is no action, an action on a row that
// does not exist, and a rename on a row of the wrong kind. Unlike other refusals in this suite,
// this one also leaves a notice in the runtime state.
TEST_F(ExecutorTest, UnknownCodesAndMissingTargetsAnswerTheTargetMissingResultWithANotice) {
  RuntimeUnderTest service;
  fill_rows(service);
  std::vector<rt::ProductGuiSideEffectPlan> plans;
  // The row "file:4" exists, so here it is the code alone that causes the refusal.
  for (int code : {99, -1, 44}) plans.push_back(plan_for(static_cast<Action>(code), "file:4"));
  for (Action action : {Action::set_quantity, Action::edit_size, Action::toggle_single_copy_edit, Action::toggle_nest,
                        Action::set_nest_mode_box, Action::set_nest_mode_vector, Action::set_nest_mode_vector_grouped,
                        Action::rename_nest}) {
    plans.push_back(plan_for(action, "file:gone"));
  }
  plans.push_back(plan_for(Action::rename_nest, "file:4"));  // a rename needs a nest
  for (const auto& plan : plans) {
    // Cleared before each plan; otherwise the notice of the plan before would satisfy the check
    // below.
    service.runtime_state().notice = {};
    const auto result = run(service, plan);
    EXPECT_EQ(result.status, 3) << static_cast<int>(plan.action);
    EXPECT_EQ(result.key, "product_gui_runtime.side_effect_target_missing");
    EXPECT_EQ(result.message, "Runtime side-effect target is missing.");
    EXPECT_EQ(service.runtime_state().notice.code, "product_gui_runtime.side_effect_target_missing");
  }
  // The refused rename was aimed at this very row, so its old title shows that nothing was written
  // before the refusal.
  EXPECT_EQ(service.preparation().rows()[3].title, "Logo");
}

// Both groups answer with status 1, not with the 3 of a missing target: no row could make these
// actions work here. They differ in the key, which tells a zoom that belongs to the canvas from an
// action without a route.
TEST_F(ExecutorTest, ZoomAndTheEmptyActionAreNotHandledHere) {
  RuntimeUnderTest service;
  for (Action action : {Action::zoom_out, Action::zoom_in, Action::zoom_fit}) {
    const auto result = run(service, plan_for(action));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.key, "product_gui_runtime.preview_navigation_canvas_owned");
    EXPECT_EQ(result.message, "Preview zoom is handled by the Qt preview canvas.");
  }
  const auto none = run(service, plan_for(Action::none));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.key, "product_gui_runtime.side_effect_deferred_route_unsupported");
  EXPECT_EQ(none.message, "Runtime side-effect route is not implemented.");
}

// The owners of these actions are not installed in this test, so a forwarded call answers
// library_not_installed and leaves its name in a record. That name is the proof that the action
// reached the right operation.
TEST_F(ExecutorTest, ForwardedActionsReachTheirOwners) {
  RuntimeUnderTest service;
  fill_rows(service);
  struct Case {
    Action action;
    // The name under which the operation records itself when it is called without being installed.
    const char* operation;
  };
  const Case cases[] = {
      {Action::draft_linearization, "show_draft_linearization_with_result"},
      {Action::linearization, "show_linearization_with_result"},
      {Action::linearization_wizard, "show_linearization_wizard_with_result"},
      {Action::nesting_settings, "show_nesting_settings_with_result"},
      {Action::default_job_settings, "show_default_job_settings_with_result"},
      {Action::printer_settings, "show_printer_settings_with_result"},
      {Action::image_processing, "show_image_processing_with_result"},
      {Action::filename_copies, "show_filename_copies_with_result"},
      {Action::sheet_annotations, "show_sheet_labels_with_result"},
      {Action::rip_performance, "show_rip_performance_with_result"},
      {Action::hot_folder, "show_hot_folder_with_result"},
      {Action::output, "show_output_settings_with_result"},
      {Action::export_linearization, "export_linearization"},
      {Action::import_linearization, "import_linearization"},
      {Action::export_color_config, "export_color_config"},
      {Action::import_color_config, "import_color_config_command"},
  };
  // The output selection is the service's own.
  auto selection = plan_for(Action::select_outputs, "file:4");
  // The selected outputs travel in row_ids; the target row "file:4" plays no part in which output
  // becomes current.
  selection.row_ids = {"ripout:1"};
  EXPECT_EQ(run(service, selection).key, "product_gui_runtime.output_selection");
  EXPECT_EQ(service.runtime_state().current_output_id, "ripout:1");
  for (const Case& c : cases) {
    // The record grows with each call, so it is emptied first; the comparison below then also
    // proves that exactly one operation was called.
    rt::reset_not_installed_operations();
    const auto result = run(service, plan_for(c.action, "file:4"));
    EXPECT_EQ(result.key, "product_gui_runtime.library_not_installed") << c.operation;
    EXPECT_EQ(rt::not_installed_operations(), std::vector<std::string>{c.operation});
  }
  // The processed crop and the PNG export answer for the row themselves.
  EXPECT_EQ(run(service, plan_for(Action::toggle_processed_preview_crop, "file:4")).key,
            "product_gui_runtime.preview_crop_target_missing");
  EXPECT_EQ(run(service, plan_for(Action::export_processed_preview_png, "file:4")).key,
            "product_gui_runtime.preview_export_meta_missing");
  // The AI upscale toggle is the service's own: a row without metadata is refused.
  EXPECT_EQ(run(service, plan_for(Action::toggle_ai_upscale_preview, "file:4")).key,
            "product_gui_runtime.preview_ai_target_missing");
}

// Covers the quantity edit by both ways in, and its side effects: the preparation selection is
// replaced, the output selection is cleared and the preview is rebuilt.
TEST_F(ExecutorTest, QuantityIsAtLeastOneAndSelectsTheRowOrItsNest) {
  install_all();
  RuntimeUnderTest service;
  // Done before the edit, so that preview_rebuilt below can tell a rebuild by the edit from a
  // preview that was fresh anyway.
  mark_preview_stale(service);
  fill_rows(service);
  service.runtime_state().selected_output_ids = {"ripout:1"};
  service.runtime_state().current_output_id = "ripout:1";
  // Any session file already there has to go first, or the check for its absence would say nothing
  // about the edit.
  std::filesystem::remove(workspace_session_path(service));

  // The text asks for 0, the lower limit makes it 1, and the message names the stored value, not
  // the requested one.
  const auto result = gesture(service, "file:4", "qty_set:0");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.quantity");
  EXPECT_EQ(result.message, "Quantity updated: Logo x1");
  EXPECT_EQ(service.preparation().rows()[3].quantity, 1);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"file:4"});
  EXPECT_TRUE(service.runtime_state().selected_output_ids.empty());
  EXPECT_TRUE(service.runtime_state().current_output_id.empty());
  EXPECT_TRUE(preview_rebuilt(service));
  EXPECT_FALSE(std::filesystem::exists(workspace_session_path(service)));  // a quantity is saved at shut-down only

  // The quantity lands on the nest file, but the selection goes to "nest:1", which is the file's
  // parent and the plan's context row.
  auto plan = plan_for(Action::set_quantity, "nestfile:1:file:2");
  plan.context_row_id = "nest:1";
  plan.quantity = 3;
  EXPECT_EQ(run(service, plan).message, "Quantity updated: A x3");
  EXPECT_EQ(service.preparation().rows()[1].copies_text, "3 copies");
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"nest:1"});
  EXPECT_EQ(service.runtime_state().selection_first_nest_id, "nest:1");
}

// Single-copy edit needs more than one copy, so an edit that leaves one copy must also end that
// mode. It is recorded twice, as a flag on the row and as selection_extra_id in the runtime state,
// and both have to be cleared together.
TEST_F(ExecutorTest, LoweringToOneCopyEndsItsSingleCopyEdit) {
  install_all();
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "Logo", 2)});
  ASSERT_EQ(run(service, plan_for(Action::toggle_single_copy_edit, "file:1")).message,
            "Single-copy edit enabled: Logo");
  ASSERT_EQ(service.runtime_state().selection_extra_id, "file:1");
  ASSERT_TRUE(service.preparation().rows()[0].edit_single_copy_active);

  // The row starts with 2 copies, so one step down gives 1, the first value at which the mode is
  // no longer allowed.
  EXPECT_EQ(gesture(service, "file:1", "qty_minus").message, "Quantity updated: Logo x1");
  EXPECT_EQ(service.runtime_state().selection_extra_id, "");
  EXPECT_FALSE(service.preparation().rows()[0].edit_single_copy_active);
  EXPECT_FALSE(service.preparation().rows()[0].single_copy_edit_available);
}

// selection_extra_id holds one id, so two rows with the flag set could not both be represented.
// The test checks the flags and the id side by side after each change.
TEST_F(ExecutorTest, SingleCopyEditIsOnForOneRowAtMost) {
  install_all();
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "A", 2), prep_row("file:2", "file", "B", 3)});
  const auto toggle = [&](const char* id) { return run(service, plan_for(Action::toggle_single_copy_edit, id)); };
  // Reads the rows anew on each call, so it shows the state after the latest toggle.
  const auto active = [&] {
    return std::vector<bool>{service.preparation().rows()[0].edit_single_copy_active,
                             service.preparation().rows()[1].edit_single_copy_active};
  };

  // Each call changes the state: this one switches "A" on and the next one switches it off again,
  // which is why both flags are false afterwards.
  EXPECT_EQ(toggle("file:1").key, "product_gui_runtime.line_toggle");
  EXPECT_EQ(toggle("file:1").message, "Single-copy edit disabled: A");
  EXPECT_EQ(active(), (std::vector<bool>{false, false}));
  EXPECT_EQ(service.runtime_state().selection_extra_id, "");

  toggle("file:1");
  // Switching "B" on has to switch "A" off as well, although nobody toggled "A".
  EXPECT_EQ(toggle("file:2").message, "Single-copy edit enabled: B");
  EXPECT_EQ(active(), (std::vector<bool>{false, true}));
  EXPECT_EQ(service.runtime_state().selection_extra_id, "file:2");
}

// The two rows are refused for different reasons. The nest file has 4 copies, so its kind rules it
// out; the plain file has the right kind but only one copy. The message speaks of copies in both
// cases.
TEST_F(ExecutorTest, SingleCopyEditIsRefusedForNestFilesAndSingleCopies) {
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("nest:1", "nest", "N", 0),
                                prep_row("nestfile:1:file:2", "nest_file", "A", 4, "nest:1"),
                                prep_row("file:3", "file", "One", 1)});
  for (const char* id : {"nestfile:1:file:2", "file:3"}) {
    service.runtime_state().notice = {};
    const auto result = run(service, plan_for(Action::toggle_single_copy_edit, id));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.key, "product_gui_runtime.single_copy_unavailable");
    EXPECT_EQ(result.message, "Toggle single-copy edit requires more than one copy.");
    // This refusal is only returned to the caller; it leaves no notice, unlike a missing target.
    EXPECT_EQ(service.runtime_state().notice.code, "");
  }
  EXPECT_EQ(service.runtime_state().selection_extra_id, "");
}

// Removing a nest takes its files along, and for files from the hot folder it also finishes their
// sources according to the handling set in hotfolder_source. The test follows this down to the
// disk and to the log lines.
TEST_F(ExecutorTest, RemovalRemovesTheRowWithItsFilesAndSaysSo) {
  install_defaults();
  RuntimeUnderTest service;
  fill_rows(service);
  // The nest's files came from the hot folder: removing them finishes their sources.
  const auto dir = make_temp_dir("hot_sources");
  // Real files are needed here, because the removal is checked by their absence on disk.
  for (const char* name : {"a.png", "b.png"}) write_text(dir / name, "x");
  hotfolder_source(service, "nestfile:1:file:2", dir / "a.png");
  hotfolder_source(service, "nestfile:1:file:3", dir / "b.png");
  // Asked before anything is removed, so the refusal is about an unknown id and not about a row
  // used up earlier.
  expect_already_removed(run(service, plan_for(Action::remove_row, "file:gone")));

  // Only the nest is named, yet three rows go: the nest and its two files. The count in the
  // message is that of the files.
  const auto removed = run(service, plan_for(Action::remove_row, "nest:1"));
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.key, "product_gui_runtime.remove");
  EXPECT_EQ(removed.message, "Removed nest: N (2 file(s)).");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.png"));
  const auto messages = service.runtime_state().messages();
  for (const char* name : {"a.png", "b.png"}) {
    const std::string line = "[INFO] Hot Folder source delete (manual remove): " + (dir / name).string();
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
  }
  // The summary comes once for the whole removal and counts sources, not rows: two ordinary files,
  // although three rows were removed.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "[INFO] Hot Folder source lifecycle finalized (manual remove): ordinary=2, archive=0, failed=0"),
            messages.end());
  // Four rows less the nest and its two files leaves "Logo".
  EXPECT_EQ(service.preparation().size(), 1u);
  EXPECT_EQ(run(service, plan_for(Action::remove_row, "file:4")).message, "Removed from list: Logo");
  EXPECT_TRUE(service.preparation().empty());
}

TEST_F(ExecutorTest, ARemovalTheWorkspaceDidNotCarryOutIsNotReportedAsDone) {
  install_defaults();
  RuntimeUnderTest service;
  fill_rows(service);
  // The hot-folder side takes the row out itself while it deletes its source.
  hotfolder_source(service, "file:4", make_temp_dir("hot_source") / "logo.png");
  // The deleter stands in for a hot-folder side that changes the list in the middle of the
  // removal. It reports success, so the executor cannot rely on that outcome; it has to find out
  // whether its own removal still took a row out.
  service.hotfolder().set_source_deleter([&service](const HotFolderReadyFile&, std::string*) {
    service.preparation().erase_if([](const auto& row) { return row.id == "file:4"; });
    return HotFolderSourceDeleteOutcome::deleted;
  });
  // The row is gone as the user wished, but this command did not remove it, so the answer is the
  // same as for an unknown id.
  expect_already_removed(run(service, plan_for(Action::remove_row, "file:4")));
  EXPECT_EQ(find_preparation_row(service, "file:4"), nullptr);
}

// The same list serves all five calls by index, so the function must leave it as it is, whatever
// its name says; it only words the answer.
TEST_F(ExecutorTest, RemovalTextsNameWhatGoes) {
  std::vector<qtui::PreparationRow> rows = {prep_row("nest:1", "nest", "N", 0),
                                            prep_row("nestfile:1:file:2", "nest_file", "A", 1, "nest:1"),
                                            prep_row("nestfile:1:file:3", "nest_file", "", 1, "nest:1"),
                                            prep_row("nest:5", "nest", "Empty", 0), prep_row("", "file", "")};
  // The files are counted by their parent id: two rows name "nest:1", while none names "nest:5",
  // which gives "0 file(s)" below.
  EXPECT_EQ(rt::remove_rows_from_list(rows[0], rows), "Removed nest: N (2 file(s)).");
  EXPECT_EQ(rt::remove_rows_from_list(rows[3], rows), "Removed nest: Empty (0 file(s)).");
  EXPECT_EQ(rt::remove_rows_from_list(rows[1], rows), "Removed from nest: A");
  // Without a title the row's id is shown, and with neither title nor id the text falls back to
  // "item", as the last check shows.
  EXPECT_EQ(rt::remove_rows_from_list(rows[2], rows), "Removed from nest: nestfile:1:file:3");
  EXPECT_EQ(rt::remove_rows_from_list(rows[4], rows), "Removed from list: item");
}

// The background lives in three places that must agree: the mode text and colour for the window,
// the image-processing settings, and the saved settings file. The test checks each after one
// command.
TEST_F(ExecutorTest, PreviewBackgroundIsSolidOnlyForTheExactWordAndIsSaved) {
  RuntimeUnderTest service;
  auto plan = plan_for(Action::set_preview_background);
  // Any other spelling is not an error: the command succeeds and gives the checkerboard.
  plan.background_mode = "SOLID";
  plan.background_rgb = 0x123456;
  EXPECT_EQ(run(service, plan).status, 0);
  EXPECT_EQ(service.settings().preview_background(), "checkerboard");

  plan.background_mode = "solid";
  // The top byte is outside the 24-bit colour and is dropped, so 0xFF00FF10 is kept as 0x00FF10.
  plan.background_rgb = 0xFF00FF10;
  const auto result = run(service, plan);
  EXPECT_EQ(result.key, "product_gui_runtime.preview_background");
  EXPECT_EQ(result.message, "Preview background updated.");
  EXPECT_EQ(service.settings().preview_background(), "solid");
  EXPECT_EQ(service.settings().preview_background_color(), 0x00FF10u);
  EXPECT_EQ(service.settings().image_processing().preview_background_mode, PreviewBackgroundMode::solid);
  // Loaded anew from the file, so this checks what was written and not what the service holds in
  // memory.
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.image_processing.preview_background_mode, PreviewBackgroundMode::solid);
  EXPECT_EQ(saved.image_processing.preview_background_color_rgb, 0x00FF10u);

  // A settings file that cannot be replaced: the preview changes, the answer
  // says the change was not saved.
  const auto path = rip_settings_path();
  std::filesystem::remove(path);
  // A directory with something in it now sits at the path of the settings file, so writing the
  // file there has to fail.
  std::filesystem::create_directories(std::filesystem::path(path) / "blocked");
  plan.background_mode = "checkerboard";
  const auto unsaved = run(service, plan);
  // Status 3 does not mean that nothing happened: the new background stays in force for the
  // session, and only the saving failed.
  EXPECT_EQ(unsaved.status, 3);
  EXPECT_EQ(unsaved.key, "product_gui_runtime.preview_background_save_failed");
  EXPECT_EQ(unsaved.message, "Preview background updated for this session; the settings could not be saved.");
  EXPECT_EQ(service.settings().preview_background(), "checkerboard");
  // The directory must go again, so that the settings path is free for whatever uses it next.
  std::filesystem::remove_all(path);
}

// Runs the three effects through the same steps: on, off, and refused for a file with extra
// channels. In each step the derived previews of the row must be dropped, since they were made
// with the old effect state.
TEST_F(ExecutorTest, EffectTogglesSwitchTheRowsStateAndRefuseExtraChannelFiles) {
  install_all();
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "Logo"), prep_row("file:2", "file", "Spot")});
  rt::RuntimeFilePreviewMeta meta;
  meta.valid = true;
  service.row_stores().edit_file_meta("file:1") = meta;
  // The same metadata is reused with one flag changed, so the extra channels are the only
  // difference between the accepted and the refused file.
  meta.has_extra_channels = true;
  service.row_stores().edit_file_meta("file:2") = meta;

  struct Case {
    Action action;
    rt::RowEffect effect;
    const char* key;
    const char* refusal_key;
    const char* refusal;
  };
  const Case cases[] = {
      {Action::toggle_halftone_preview, rt::RowEffect::halftone, "product_gui_runtime.preview_halftone",
       "product_gui_runtime.preview_halftone_multichannel_unsupported",
       "Halftone preview is disabled for spot or extra-channel files."},
      {Action::toggle_knockout_preview, rt::RowEffect::knockout, "product_gui_runtime.preview_knockout",
       "product_gui_runtime.preview_knockout_multichannel_unsupported",
       "Knockout preview is disabled for spot or extra-channel files."},
      {Action::toggle_background_removal_preview, rt::RowEffect::background_removal,
       "product_gui_runtime.preview_background_removal",
       "product_gui_runtime.preview_background_multichannel_unsupported",
       "Background removal preview is disabled for spot or extra-channel files."},
  };
  for (const Case& c : cases) {
    // Each effect is held in two flags, one for the row's switch and one inside the settings used
    // for processing. The pair is read together, so a toggle that changes only one of them fails
    // the test.
    const auto flags = [&] {
      const auto& state = service.row_stores().edit_effect_settings("file:1", [] { return rt::PreviewEffectState{}; });
      if (c.action == Action::toggle_halftone_preview) {
        return std::pair{state.halftone_enabled, state.image_processing.halftone_enabled};
      }
      if (c.action == Action::toggle_knockout_preview) {
        return std::pair{state.knockout_enabled, state.image_processing.color_knockout_enabled};
      }
      return std::pair{state.background_removal_enabled, state.background_removal.enabled};
    };
    // Each toggle measures the crop again: without a preview image there is none.
    service.workspace().images().processed().store("file:1", {});
    // The crop is planted so that its absence after the toggle means something; a row that never
    // had one would pass without any work done.
    service.row_stores().set_processed_crop("file:1", kStaleCrop);
    const auto on = run(service, plan_for(c.action, "file:1"));
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.key, c.key);
    EXPECT_EQ(service.row_stores().rows_with(c.effect).count("file:1"), 1u);
    EXPECT_EQ(flags(), std::pair(true, true));
    EXPECT_TRUE(service.workspace().images().processed().empty());
    EXPECT_EQ(service.row_stores().row_processed_crops().count("file:1"), 0u);

    // Planted again, because the first toggle removed it and switching off must drop it as well.
    service.row_stores().set_processed_crop("file:1", kStaleCrop);
    EXPECT_EQ(run(service, plan_for(c.action, "file:1")).status, 0);
    EXPECT_EQ(service.row_stores().rows_with(c.effect).count("file:1"), 0u);
    EXPECT_EQ(flags(), std::pair(false, false));
    EXPECT_EQ(service.row_stores().row_processed_crops().count("file:1"), 0u);

    // The refused file loses the derived previews it had.
    service.row_stores().set_effect(c.effect, "file:2", true);
    // A second effect is switched on to show that the refusal clears more than its own: the AI
    // upscale of the row goes too.
    service.row_stores().set_effect(rt::RowEffect::ai_upscale, "file:2", true);
    service.row_stores().set_processed_crop("file:2", kStaleCrop);
    const auto refused = run(service, plan_for(c.action, "file:2"));
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.key, c.refusal_key);
    EXPECT_EQ(refused.message, c.refusal);
    EXPECT_EQ(service.row_stores().rows_with(c.effect).count("file:2"), 0u);
    EXPECT_EQ(service.row_stores().ai_upscale_rows().count("file:2"), 0u);
    EXPECT_EQ(service.row_stores().row_processed_crops().count("file:2"), 0u);
  }
}

// Covers the nest edits on one row in sequence. Each step starts from what the step before left,
// so the order of the blocks matters.
TEST_F(ExecutorTest, NestRenamesModesAndToggles) {
  install_all();
  RuntimeUnderTest service;
  fill_rows(service);
  auto rename = [&](const std::string& text) {
    auto plan = plan_for(Action::rename_nest, "nest:1");
    plan.action_text = text;
    return run(service, plan);
  };
  // Only blanks follow the prefix, so the name is empty after trimming. The rename is refused with
  // the old title kept, and without a notice.
  const auto empty = rename("rename_nest: \t\n");
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.key, "product_gui_runtime.nest_rename_empty");
  EXPECT_EQ(empty.message, "Nest name cannot be empty.");
  EXPECT_EQ(service.runtime_state().notice.code, "");
  EXPECT_EQ(service.preparation().rows()[0].title, "N");

  // The prefix is cut off, the line break becomes a space and the outer blanks go: "  A\nB " ends
  // as "A B".
  EXPECT_EQ(rename("rename_nest:  A\nB ").message, "Nest renamed to: A B");
  EXPECT_EQ(service.preparation().rows()[0].title, "A B");
  // A text without the prefix is taken as the name itself.
  EXPECT_EQ(rename("Team").key, "product_gui_runtime.nest_rename");
  EXPECT_EQ(service.preparation().rows()[0].title, "Team");
  EXPECT_EQ(service.runtime_state().selection_first_nest_id, "nest:1");

  // Set back directly, since the mode messages below name the nest by its title.
  service.preparation().edit_at(0).title = "N";
  const auto mode = run(service, plan_for(Action::set_nest_mode_vector_grouped, "nest:1"));
  EXPECT_EQ(mode.key, "product_gui_runtime.nest_mode");
  // The message shows a readable label, while the row keeps the identifier "vector_grouped" as its
  // mode and subtitle.
  EXPECT_EQ(mode.message, "Nest mode updated: N -> Grouped vector.");
  EXPECT_EQ(service.preparation().rows()[0].nest_mode, "vector_grouped");
  EXPECT_EQ(service.preparation().rows()[0].subtitle, "vector_grouped");
  EXPECT_EQ(service.preparation().rows()[0].copies_text, "2 files");
  EXPECT_EQ(run(service, plan_for(Action::set_nest_mode_box, "nest:1")).message, "Nest mode updated: N -> Box.");
  EXPECT_EQ(run(service, plan_for(Action::set_nest_mode_vector, "nest:1")).message, "Nest mode updated: N -> Vector.");

  const bool before = service.preparation().rows()[0].expanded;
  const auto toggled = run(service, plan_for(Action::toggle_nest, "nest:1"));
  EXPECT_EQ(toggled.status, 0);
  EXPECT_EQ(toggled.key, "product_gui_runtime.nest_toggle");
  EXPECT_EQ(service.preparation().rows()[0].expanded, !before);
}

// refresh_nest_subtitles derives a nest's texts from the other rows and the settings. A mode the
// nest already has is kept, and a nest without one gets the default mode.
TEST_F(ExecutorTest, NestSubtitlesCountTheNestFiles) {
  RuntimeUnderTest service;
  service.settings().set_default_nest_mode("vector");
  service.preparation().assign({prep_row("nest:1", "nest", "One", 0),
                                prep_row("nestfile:1:f", "nest_file", "F", 1, "nest:1"),
                                prep_row("nest:2", "nest", "None", 0)});
  service.preparation().edit_at(0).nest_mode = "box";
  // A nest carries no quantity of its own; this value is planted to show that the refresh sets it
  // back to 0.
  service.preparation().edit_at(2).quantity = 5;
  refresh_nest_subtitles(service);
  EXPECT_EQ(service.preparation().rows()[0].copies_text, "1 file");
  EXPECT_EQ(service.preparation().rows()[0].subtitle, "box");
  EXPECT_EQ(service.preparation().rows()[2].copies_text, "0 files");
  EXPECT_EQ(service.preparation().rows()[2].nest_mode, "vector");
  EXPECT_EQ(service.preparation().rows()[2].subtitle, "vector");
  EXPECT_EQ(service.preparation().rows()[2].quantity, 0);
  // A nest file is counted for its nest, but its own text still speaks of copies.
  EXPECT_EQ(service.preparation().rows()[1].copies_text, "1 copy");
}

// The kind decides which of the two "first" ids is filled: a nest fills one, a nest file the
// other, a plain file neither. Kinds are compared exactly, so "Nest" and "nest_file " with its
// trailing space count as neither.
TEST_F(ExecutorTest, SingleRowSelectionReplacesTheWholeSelectionByKind) {
  RuntimeUnderTest service;
  struct Case {
    const char* kind;
    // The expected selection_first_nest_id; the field after it is the expected selection_first_id.
    const char* nest;
    const char* nest_file;
  };
  for (const Case& c : {Case{"file", "", ""}, Case{"nest", "row", ""}, Case{"nest_file", "", "row"},
                        Case{"Nest", "", ""}, Case{"nest_file ", "", ""}}) {
    // Every part of the selection gets an old value first, so a part that the call forgets to
    // replace shows up.
    service.runtime_state().set_preparation_selection({"a", "b"}, "a", "b", true);
    service.runtime_state().selection_extra_id = "kept";
    service.runtime_state().selected_output_ids = {"ripout:1"};
    service.runtime_state().current_output_id = "ripout:1";
    select_single_preparation_row(service, prep_row("row", c.kind, "T"));
    EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"row"}) << c.kind;
    EXPECT_EQ(service.runtime_state().selection_first_nest_id, c.nest) << c.kind;
    EXPECT_EQ(service.runtime_state().selection_first_id, c.nest_file) << c.kind;
    EXPECT_FALSE(service.runtime_state().selection_empty);
    // The id of the single-copy edit is not part of what the call replaces.
    EXPECT_EQ(service.runtime_state().selection_extra_id, "kept");
    EXPECT_TRUE(service.runtime_state().selected_output_ids.empty());
    EXPECT_TRUE(service.runtime_state().current_output_id.empty());
  }
}

TEST_F(ExecutorTest, SingleLineTextJoinsLinesAndTrims) {
  EXPECT_EQ(rt::single_line_text(" a\tb\r\n "), "a b");
  EXPECT_EQ(rt::single_line_text(" \t\r\n"), "");
  EXPECT_EQ(rt::single_line_text("  A\nB "), "A B");
}

// Sizes are raised to at least 0.01 in on both sides of the dialog: in what it is given and in
// what it answers. The test then follows the answer into the row, the override store and the
// session file.
TEST_F(ExecutorTest, EditSizeStoresTheAnswerRaisedToAHundredthAndSavesTheSession) {
  {
    // No dialog is scripted at this point, so the edit ends as cancelled with status 5 and stores
    // nothing.
    RuntimeUnderTest service;
    service.preparation().assign({prep_row("file:1", "file", "Logo")});
    const auto cancelled = run(service, plan_for(Action::edit_size, "file:1"));
    EXPECT_EQ(cancelled.status, 5);
    EXPECT_EQ(cancelled.key, "product_gui_runtime.size_cancelled");
    EXPECT_EQ(cancelled.message, "Edit size dialog cancelled.");
    EXPECT_TRUE(service.row_stores().row_size_overrides().empty());
  }
  dialogs = std::make_shared<ScriptedSizeDialog>();
  // The dialog is accepted with 0 x 0, which has to come out as 0.01 x 0.01.
  dialogs->reply = {true, 0.0, 0.0};
  install_all();
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "Logo")});
  // The width is below the minimum and the height is not, so the dialog must be offered 0.01 and
  // an unchanged 3.0.
  service.row_stores().set_size_override("file:1", {0.005, 3.0});
  // With the old file gone, the session read further down can only have been written by this edit,
  // unlike a quantity, which is not saved at once.
  std::filesystem::remove(workspace_session_path(service));
  const auto result = run(service, plan_for(Action::edit_size, "file:1"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.size");
  EXPECT_EQ(result.message, "Size updated: Logo (0.01 x 0.01 in)");
  ASSERT_NE(service.row_stores().size_override("file:1"), nullptr);
  EXPECT_EQ(service.row_stores().size_override("file:1")->width_in, 0.01);
  EXPECT_EQ(service.row_stores().size_override("file:1")->height_in, 0.01);
  EXPECT_EQ(service.preparation().rows()[0].size_text, "0.01 x 0.01 in");
  const std::string session = read_text(workspace_session_path(service));
  EXPECT_NE(session.find("\"size_override_width_in\": 0.01"), std::string::npos) << session;
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].title, "Logo");
  EXPECT_EQ(dialogs->requests[0].width_in, 0.01);
  EXPECT_EQ(dialogs->requests[0].height_in, 3.0);
  // The dialog's parent is the window handle that run put into the context.
  EXPECT_EQ(dialogs->parents, std::vector<std::uintptr_t>{77});
}

// While the dialog is open the list can change under the executor, so a row found before the
// dialog must not be used after it.
TEST_F(ExecutorTest, EditSizeLooksTheRowUpAgainAfterTheDialog) {
  dialogs = std::make_shared<ScriptedSizeDialog>();
  dialogs->reply = {true, 2.0, 2.0};
  install_all();
  RuntimeUnderTest service;
  service.preparation().assign({prep_row("file:1", "file", "Logo")});
  // The window's refreshes while the dialog runs drop the row and regrow the list.
  dialogs->during = [&] {
    service.preparation().clear();
    // Clearing the list and adding 64 rows makes it likely that its storage moves, so a pointer or
    // reference kept across the dialog would no longer point to the row.
    for (int i = 0; i < 64; ++i) service.preparation().push(prep_row("file:x" + std::to_string(i), "file", "X"));
  };
  const auto result = run(service, plan_for(Action::edit_size, "file:1"));
  // The dialog was accepted, but there is no row left to take the size, so the answer is dropped
  // and no override remains under the old id.
  EXPECT_EQ(result.key, "product_gui_runtime.side_effect_target_missing");
  EXPECT_TRUE(service.row_stores().row_size_overrides().empty());
}

// Deleting an output removes the record, its row and its folder in the preview store, but not the
// print file it was registered from.
TEST_F(ExecutorTest, OutputDeletionRemovesTheRecordsWithTheirFolders) {
  const auto print_file = make_temp_dir("prints") / "job.prt";
  write_text(print_file, "PRT");
  RuntimeUnderTest service;
  // Registering puts a copy of the print file into the output's own folder, as the check below
  // shows; that copy is what the deletion takes away.
  const std::string id = register_rip_output_group(service, "Job", {print_file.string()}, {}, "", true, false, 1);
  const auto folder = rt::rip_output_preview_store_path(id);
  ASSERT_TRUE(std::filesystem::exists(folder / "job.prt"));

  auto plan = plan_for(Action::delete_outputs);
  // The second id has no record; it is passed over and neither stops the deletion nor changes the
  // result.
  plan.row_ids = {id, "ripout:404"};
  const auto result = run(service, plan);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.output_delete");
  EXPECT_TRUE(service.rip_outputs().records().empty());
  EXPECT_TRUE(service.rip_outputs().rows().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(print_file));
}

// Paths come out in the order in which they are first met, without empty ones and without repeats.
// A child is left out when its group is asked for too, since the group then stands for it.
TEST_F(ExecutorTest, OutputPathsAreUniqueAndAGroupBringsItsChildren) {
  RuntimeUnderTest service;
  service.rip_outputs().put_record("ripout:1", output_record({"/o/a.prt", "", "/o/b.prt"}, "rip_output_group"));
  service.rip_outputs().put_record("ripout:2", output_record({"/o/b.prt", "/o/c.prt"}));
  service.rip_outputs().put_record("ripout:3", output_record({"/o/child.prt"}, "", "ripout:1"));
  // "ripout:2" gives b and c, the unknown and the empty id give nothing, and "ripout:1" adds only
  // a, because its second path is empty and b is already there. The repeated "ripout:2" adds
  // nothing.
  EXPECT_EQ(service.rip_outputs().collect_rip_output_paths({"ripout:2", "gone", "", "ripout:1", "ripout:2"}),
            (std::vector<std::string>{"/o/b.prt", "/o/c.prt", "/o/a.prt"}));
  // The child comes first in the request and is still left out, so the group is looked for in the
  // whole request, not just among the ids before it.
  EXPECT_EQ(service.rip_outputs().collect_rip_output_paths({"ripout:3", "ripout:1"}),
            (std::vector<std::string>{"/o/a.prt", "/o/b.prt"}));
  EXPECT_EQ(service.rip_outputs().collect_rip_output_paths({"ripout:3"}), std::vector<std::string>{"/o/child.prt"});
}

// The number of different paths picks the way: none is refused, one asks for a file, more ask for
// a folder. The two cancel messages tell which chooser was reached.
TEST_F(ExecutorTest, SavingDecidesByTheNumberOfDistinctFiles) {
  install_all();
  RuntimeUnderTest service;
  auto plan = plan_for(Action::save_outputs);
  plan.row_ids = {"ripout:9"};
  const auto none = run(service, plan);
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.key, "product_gui_runtime.output_save_requires_selection");
  EXPECT_EQ(none.message, "Select at least one RIP output file to save.");

  // No QApplication in this suite: neither chooser can be shown.
  service.rip_outputs().put_record("ripout:1", output_record({"/o/a.prt"}));
  // Two records with the same path count as one file, so the choice does not depend on the number
  // of selected rows.
  service.rip_outputs().put_record("ripout:2", output_record({"/o/a.prt"}));
  plan.row_ids = {"ripout:1", "ripout:2"};
  const auto one = run(service, plan);
  EXPECT_EQ(one.status, 5);
  EXPECT_EQ(one.key, "product_gui_runtime.output_save_cancelled");
  EXPECT_EQ(one.message, "No output file selected.");

  service.rip_outputs().put_record("ripout:3", output_record({"/o/sheet_1.prt", "/o/sheet_2.prt"}));
  plan.row_ids = {"ripout:3"};
  const auto folder = run(service, plan);
  EXPECT_EQ(folder.status, 5);
  EXPECT_EQ(folder.message, "No output folder selected.");
}

// The plan names no output, so without the guard the answer would be that a selection is required.
// Getting the guard's refusal instead proves that it is asked before the selection is looked at.
TEST_F(ExecutorTest, APendingMandatoryUpdateStopsTheSaveFirst) {
  auto guard = std::make_shared<RefusingUpdateGuard>();
  // Has to be set before install_all, which passes the pointer on.
  update_client = guard;
  install_all();
  RuntimeUnderTest service;
  auto plan = plan_for(Action::save_outputs);
  const auto result = run(service, plan);
  EXPECT_EQ(result.status, guard->refusal.status);
  EXPECT_EQ(result.key, guard->refusal.key);
  EXPECT_EQ(result.message, guard->refusal.message);
  EXPECT_EQ(guard->operations, std::vector<std::string>{"Save RIP output"});
}

// A successful toggle changes the row, raises rows_revision by one and writes the state file. A
// refused one must not write the file.
TEST_F(ExecutorTest, OutputGroupToggleFlipsAGroupAndSavesTheState) {
  install_all();
  RuntimeUnderTest service;
  qtui::QueueRow group;
  group.id = "ripout:1";
  group.kind = "rip_output_group";
  qtui::QueueRow child = group;
  child.id = "ripout:2";
  child.kind = "rip_output_child";
  service.rip_outputs().assign_rows({group, child});
  const auto revision = service.runtime_state().rows_revision;

  auto plan = plan_for(Action::toggle_output_group, "ripout:1");
  const auto result = run(service, plan);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.output_group_toggle");
  EXPECT_TRUE(service.rip_outputs().rows()[0].expanded);
  EXPECT_EQ(service.runtime_state().rows_revision, revision + 1);
  const auto state_file = rt::ready_rip_outputs_dir() / "state.json";
  EXPECT_TRUE(std::filesystem::exists(state_file));
  // Removed so that the check after the loop can tell whether a refused toggle saved the state.
  std::filesystem::remove(state_file);

  // The first id exists but is a child, the second does not exist at all; both count as a missing
  // group.
  for (const char* id : {"ripout:2", "ripout:7"}) {
    plan.row_ids = {id};
    const auto missing = run(service, plan);
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.key, "product_gui_runtime.output_group_missing");
    EXPECT_EQ(missing.message, "Selected RIP output group is no longer available.");
  }
  EXPECT_FALSE(std::filesystem::exists(state_file));
  // The address is compared, not the content: find_row points into the list itself, so its result
  // must not be kept while the rows change.
  EXPECT_EQ(service.rip_outputs().find_row("ripout:2"), &service.rip_outputs().rows()[1]);
}

}  // namespace
}  // namespace qor::test
