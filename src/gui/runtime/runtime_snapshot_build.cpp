// The snapshot the main window is drawn from, and the UI state list that the
// diagnostics keep for hang and crash reports.

#include "gui/runtime/runtime_snapshot_operations.h"

#include "core/ascii_text.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/operator_words.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/path_imports.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "gui/text/ui_text.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "settings/settings_file_problem.h"
#include "settings/sibling_files.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Every `token` replaced, scanning left to right and going on after the insert.
std::string replace_all(std::string text, std::string_view token, const std::string& value) {
  // Going on after the insert means that a value which itself contains the token is not replaced
  // again. The token must not be empty, since an empty one is found at every position and the loop
  // would not end.
  std::size_t at = 0;
  while ((at = text.find(token, at)) != std::string::npos) {
    text.replace(at, token.size(), value);
    at += value.size();
  }
  return text;
}

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

// A settings file that gives the defaults is told of once per broken state
// of the file: in the log and the status line, with its cause. The file is
// left as it is.
void tell_settings_file_problem_once(RuntimeAreas& areas, const char* what, const std::string& path,
                                     SettingsInForce::SettingsFile file, const char* consequence) {
  // The serial is passed on at each snapshot and stands for the state of the file. Just a true
  // answer from `note_file_problem` lets the text out, which keeps a file that stays broken from
  // filling the log at every poll.
  const SettingsFileProblem problem = settings_file_problem(path);
  if (!areas.settings().note_file_problem(file, problem.serial)) return;
  // `consequence` brings its own leading comma and stands before the full stop, as in "defaults
  // are in use, so the hot folder is off."; an empty one leaves a plain end of sentence.
  const std::string text = std::string(what) + " '" + problem.path + "' cannot be used (" + problem.cause +
                           "); defaults are in use" + consequence + ".";
  areas.runtime_state().push_message("[WARN] " + text);
  areas.runtime_state().set_status_text(text);
}

void tell_settings_file_problems_once(RuntimeAreas& areas) {
  // One resolution of the settings path per snapshot; the others sit beside it.
  const std::string settings = rip_settings_path();
  // When several files are broken at once each gets its own log line, while the status line is set
  // again by each and ends with the last one told.
  tell_settings_file_problem_once(areas, "Settings file", settings, SettingsInForce::SettingsFile::rip, "");
  tell_settings_file_problem_once(areas, "Hot folder settings file",
                                  replace_settings_file_name(settings, "settings.json", "hotfolder_settings.json"),
                                  SettingsInForce::SettingsFile::hotfolder, ", so the hot folder is off");
  tell_settings_file_problem_once(areas, "Job settings file",
                                  replace_settings_file_name(settings, "settings.json", "job_settings.json"),
                                  SettingsInForce::SettingsFile::job, "");
}

// Once per new hold, while the hot folder would rip by itself.
void tell_hotfolder_auto_rip_hold_once(RuntimeAreas& areas) {
  const HotFolderSettings& settings = areas.settings().hotfolder_settings();
  // All three must hold: the hot folder is on, it has a path, and arriving files are ripped by
  // themselves. Otherwise both hold texts stay empty and nothing is told.
  const bool automatic = settings.enabled && !settings.folder_path.empty() &&
                         settings.incoming_file_mode == HotFolderIncomingFileMode::auto_rip;
  std::string hold =
      automatic ? hotfolder_auto_rip_hold(areas.settings(), areas.program_guard_missing_reason()) : std::string();
  // The records are asked about only when no other hold stands, so at most one of the two texts is
  // filled and the first reason wins.
  const std::string records = hold.empty() && automatic ? hotfolder_records_hold(areas) : std::string();
  // The hold is noted before the test for empty texts, so the end of a hold is passed on as an
  // empty text as well. With the two tests swapped, `note_auto_rip_hold` would not hear that a
  // hold had ended.
  if (!areas.hotfolder().note_auto_rip_hold(hold.empty() ? records : hold) || (hold.empty() && records.empty())) {
    return;
  }
  const std::string text = !hold.empty() ? "Hot Folder automatic RIP is held: " + hold +
                                               ". Arriving files are added to the list; Send to RIP prints them."
                                         : "Hot Folder automatic RIP and automatic send are held: " + records +
                                               ", so what is printed now would be printed again after a restart. "
                                               "They resume once it is written.";
  areas.runtime_state().push_message("[WARN] " + text);
  areas.runtime_state().set_status_text(text);
}

template <typename Rows>
std::size_t count_kind(const Rows& rows, std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [&](const auto& row) { return row.kind == kind; }));
}

// The changes the areas noted since the last turn, each handed once to the
// area that answers it, in the order of the kinds.
void answer_noted_changes(RuntimeAreas& areas) {
  // Taken into a local record before anything is answered, so the steps below work on one fixed
  // set of ids.
  const RuntimeChanges::Taken changes = areas.runtime_state().changes().take();
  if (changes.empty()) return;
  // The previews first: what they show follows the rows that went and the
  // rows a RIP printed.
  if (changes.has(RuntimeChange::rows_removed) || changes.has(RuntimeChange::rip_finished)) {
    answer_rows_gone(areas, changes.ids(RuntimeChange::rows_removed), changes.ids(RuntimeChange::rip_finished));
  }
  // An automatic RIP that waited for the pre-RIP step or a running job goes
  // now, without waiting for the next file to arrive.
  if (changes.has(RuntimeChange::rip_finished)) queue_hotfolder_auto_rip(areas);
}

}  // namespace

// Reduces a status line to one fixed word by looking for parts of it, in lower case, anywhere in
// the text. The first match wins, so the order of the tests is part of the result: "Printer ready"
// gives "tcp_output" and "Update ready" gives "update", because "ready" is tested after both. New
// parts must be written in lower case and placed with that order in mind.
std::string status_class_name(std::string status_line) {
  status_line = to_lower_ascii(std::move(status_line));
  const auto has = [&](const char* part) { return status_line.find(part) != std::string::npos; };
  if (status_line.empty()) return "empty";
  if (has("reading") && has("file")) return "reading_files";
  if (has("ripping") || has("rip job") || has("rip jobs")) return "ripping";
  if (has("preview") || has("calculating nest") || has("recalculating")) return "preview_or_nest";
  if (has("printer") || has("tcp") || has("sending")) return "tcp_output";
  if (has("update")) return "update";
  if (has("hot folder")) return "hotfolder";
  if (has("ready")) return "ready";
  return "other";
}

// The answer has two uses in a build: while it is true the rows keep their stored images, and it
// is exported for the diagnostics. Nesting previews, processed previews and printer sends are not
// asked about here, so they do not hold the images back by themselves.
bool background_work_active(const RuntimeAreas& areas) {
  return areas.path_imports().pending() || !areas.rip_jobs().idle() || !areas.workspace().file_previews().idle() ||
         !areas.workspace().detail_decodes().empty() ||
         areas.updates().startup_update_check_running() || areas.rip_jobs().guard_running();
}

bool row_task_progress(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  // The queue's count per row, not a walk of it: the progress of a nest of
  // thousands of queued files asks this for every file on every poll.
  return areas.workspace().file_previews().metadata_requested(row.id);
}

// Counts files, not rows: a file-backed row is its own total of 1, and a nest counts the files
// that belong to it by walking the whole list. A nest of three files with one still requested
// gives total 3 and pending 1. Any other row gives 0 and 0.
RowProgressTotals row_progress_totals(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  RowProgressTotals totals;
  if (row.is_file_backed()) {
    totals.total = 1;
    totals.pending = row_task_progress(areas, row) ? 1 : 0;
  } else if (row.row_kind() == qtui::PreparationRowKind::nest) {
    for (const auto& other : areas.preparation().rows()) {
      if (!other.is_nest_file_of(row.id)) continue;
      ++totals.total;
      if (row_task_progress(areas, other)) ++totals.pending;
    }
  }
  return totals;
}

std::string progress_text(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const auto language = areas.ui_language();
  const auto totals = row_progress_totals(areas, row);
  // Without files there is nothing to count, as for an empty nest, so the general text is used
  // instead of "0 of 0".
  if (totals.total == 0) return qtui::ui_text(qtui::UiTextId::PreviewRecalculatingNest, language);
  // The minimum keeps the count of finished files from dropping below zero. With total 3 and
  // pending 1, `{done}` becomes 2 and `{total}` becomes 3.
  const auto done = totals.total - std::min(totals.total, totals.pending);
  std::string text = qtui::ui_text(qtui::UiTextId::PreviewReadingFiles, language);
  text = replace_all(std::move(text), "{done}", std::to_string(done));
  return replace_all(std::move(text), "{total}", std::to_string(totals.total));
}

// Translates the selection into rows the list can show, in the order of the selected ids. Ids
// without a row are dropped, and a hidden nest file is stood in for by its nest. With nest N
// collapsed and both N and two of its files selected, the result is N once.
std::vector<std::string> snapshot_selected_rows(const RuntimeAreas& areas) {
  std::vector<std::string> ids;
  ids.reserve(areas.runtime_state().selected_preparation_ids.size());
  // Only a nest can be named twice (itself and for a hidden file of it);
  // every other id of the set is shown at most once.
  std::unordered_set<std::string_view> nests;
  for (const auto& id : areas.runtime_state().selected_preparation_ids) {
    const auto* row = find_preparation_row(areas, id);
    if (row == nullptr) continue;
    const qtui::PreparationRow* shown = nullptr;
    if (preparation_row_shown(areas, *row)) {
      shown = row;
    } else if (row->row_kind() == qtui::PreparationRowKind::nest_file) {
      const auto* parent = find_preparation_row(areas, row->parent_id);
      if (parent != nullptr && parent->row_kind() == qtui::PreparationRowKind::nest) shown = parent;
    }
    if (shown == nullptr || shown->id.empty()) continue;
    // The set holds views into the ids of the list's rows, which is sound because the list is not
    // changed during this loop. Rows that are not nests skip the set.
    if (shown->row_kind() == qtui::PreparationRowKind::nest && !nests.insert(shown->id).second) continue;
    ids.push_back(shown->id);
  }
  return ids;
}

// Decides whether a row appears in the list. A row being ripped is hidden, and so are the files of
// a nest being ripped. Beyond that only nest files can be hidden: they need a parent that exists,
// is a nest and is expanded, so a nest file whose parent is gone is not shown.
bool preparation_row_shown(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  const auto ripping = [&](const std::string& id) {
    // The test for an empty set comes first, so that a list drawn while nothing is ripping costs
    // no lookup per row.
    return !areas.rip_jobs().ripping_rows().empty() && areas.rip_jobs().is_ripping(id);
  };
  if (ripping(row.id)) return false;
  if (row.row_kind() != qtui::PreparationRowKind::nest_file) return true;
  if (!row.parent_id.empty() && ripping(row.parent_id)) return false;
  const auto* parent = find_preparation_row(areas, row.parent_id);
  return parent != nullptr && parent->row_kind() == qtui::PreparationRowKind::nest && parent->expanded;
}

void build_shown_row(RuntimeAreas& areas, const qtui::PreparationRow& row, const JobSettings& job_base,
                     bool background_work, qtui::PreparationRow& shown) {
  // Copied into the scratch row, whose buffers the copy reuses: a row
  // that did not change costs no allocation.
  shown = row;
  // Size and image are worked out on the copy. The shared `job_base` spares a load of the job
  // settings for each row.
  refresh_row_size(areas, shown, &job_base);
  // While work runs the rows keep the image copied from the list.
  if (!background_work && qtui::preview_image_is_valid(shown.thumbnail)) {
    shown.thumbnail = row_preview_image(areas, shown);
  }
}

void publish_preparation_rows(RuntimeAreas& areas, bool background_work) {
  // Loaded once per build rather than once per row: the sheet width of
  // every row starts from the same saved job settings.
  PreparationList::PublishedInputs inputs{background_work, load_job_settings(areas.settings().rip_settings()),
                                          areas.settings().rip_settings().display_units,
                                          areas.rip_jobs().ripping_rows()};
  // Rows whose shown form follows state that no edit of the row marks (the
  // preview effects and the AI-upscaled preview): built on every poll, and
  // once more after they left that state.
  std::vector<std::string> live_now = areas.row_stores().rows_with_any_effect();
  // All ids with an AI state are taken, whether or not the preview is enabled or still busy,
  // because either can change the shown image without an edit of the row.
  for (const auto& [id, state] : areas.workspace().ai_upscales().states()) live_now.push_back(id);
  const auto shown_in_list = [&areas](const qtui::PreparationRow& row) {
    return preparation_row_shown(areas, row);
  };
  // Reads the inputs it is handed, not the local `inputs`, which the publish call below moves
  // from.
  const auto build = [&areas](const qtui::PreparationRow& row, const PreparationList::PublishedInputs& published,
                               qtui::PreparationRow& shown) {
    build_shown_row(areas, row, published.job_base, published.background_work, shown);
  };
  areas.preparation().publish(std::move(inputs), std::move(live_now), shown_in_list, build);
}

// Works in two halves. First the steps below collect finished work and start what is due, which
// changes the areas; then the snapshot is filled from the state they left. A step that changes
// state belongs in the first half, since the rows, the selection and the busy flag are read once
// afterwards.
qtui::MainWindowSnapshot build_main_window_snapshot(RuntimeAreas& areas) {
  // Every poll runs on every build, whatever the earlier ones changed.
  poll_hotfolder(areas);
  apply_ai_upscale_completion(areas);
  poll_startup_update_check(areas);
  collect_pre_rip_guard_completion(areas);
  apply_rip_completion(areas);
  apply_deferred_hotfolder_source_removals(areas);
  // Stands after the RIP completion, so a change noted by that step or an earlier one is answered
  // in this same build. A change noted further down waits for the next build.
  answer_noted_changes(areas);
  retry_unsaved_hotfolder_records(areas);
  resume_restored_auto_sends(areas);
  apply_tcp_send_completion(areas);
  retry_queued_send_when_due(areas);
  poll_background_ai_pack_install(areas);
  apply_path_imports(areas);
  apply_file_preview_completions(areas);
  apply_detail_preview_completions(areas);
  refresh_processed_crops(areas);
  apply_nesting_preview_completion(areas);
  save_workspace_session_when_due(areas);

  // Taken once, after the polls, so work they finished no longer counts and work they started
  // does. The same value serves the rows and the exported status, which therefore agree.
  const bool busy = background_work_active(areas);
  qtui::MainWindowSnapshot snapshot;

  // The rows are published before they are copied into the snapshot and before the shown selection
  // is asked for; the other way round, both would answer from the previous build.
  publish_preparation_rows(areas, busy);
  areas.preparation().fill(snapshot);
  tell_settings_file_problems_once(areas);
  tell_hotfolder_auto_rip_hold_once(areas);
  // The translation is handed over as a callback, so `shown_selection` decides whether the walk
  // over the selected ids is needed.
  snapshot.selected_preparation_ids =
      areas.preparation().shown_selection(areas.runtime_state().selected_preparation_ids,
                                            [&areas] { return snapshot_selected_rows(areas); });

  if (!areas.runtime_state().queue_rows.empty()) snapshot.queue_rows = areas.runtime_state().queue_rows;

  if (!areas.rip_outputs().rows().empty()) {
    // Sorting and saving follow only a rebuild that reports a change, so a poll that changed
    // nothing does not write the outputs' state again.
    if (areas.rip_outputs().rebuild_rip_output_rows(rip_output_sheet_sizes(areas))) {
      areas.rip_outputs().sort_rows();
      save_rip_outputs_state(areas);
    }
    std::map<std::string, bool> group_expanded;
    // The groups are collected in a pass of their own, so the hiding below does not depend on a
    // group standing before its children.
    for (const auto& row : areas.rip_outputs().rows()) {
      if (row.kind == "rip_output_group") group_expanded[row.id] = row.expanded;
    }
    for (const auto& row : areas.rip_outputs().rows()) {
      if (row.kind == "rip_output_child" && !row.parent_id.empty()) {
        const auto group = group_expanded.find(row.parent_id);
        // A child is left out only when its group was found and is collapsed. A child without a
        // parent id, or with one that names no group, is still shown. With a collapsed group G of
        // children A and B and a loose child C, the snapshot gets G and C.
        if (group != group_expanded.end() && !group->second) continue;
      }
      snapshot.ready_output_rows.push_back(row);
    }
  }

  const auto& current = areas.runtime_state().current_output_id;
  const auto& selected = areas.runtime_state().selected_output_ids;
  snapshot.current_ready_output_id = current;
  snapshot.selected_ready_output_ids.assign(selected.begin(), selected.end());
  // With nothing selected the current output counts as the selection, so the list holds that one
  // id; with neither, it stays empty.
  if (selected.empty() && !current.empty()) snapshot.selected_ready_output_ids.push_back(current);
  // Goes over all outputs, also the children hidden by a collapsed group. The first row in list
  // order that is current or selected decides the flag and ends the search; when no row matches,
  // the snapshot keeps its initial value.
  for (const auto& row : areas.rip_outputs().rows()) {
    if (row.id == current || selected.count(row.id) != 0) {
      snapshot.current_ready_output_sendable = row.sendable;
      break;
    }
  }

  // An empty name leaves the mode the snapshot starts with.
  if (!areas.runtime_state().default_nesting_mode_name.empty()) {
    snapshot.default_nesting_mode = areas.runtime_state().default_nesting_mode_name;
  }
  snapshot.output_target = output_target_is_tcp(areas.settings().rip_settings()) ? "tcp" : "file";
  snapshot.tcp_auto_send = areas.settings().rip_settings().output_tcp_auto_send;
  snapshot.hotfolder_pdf_auto_nest_pages = areas.runtime_state().hotfolder_pdf_auto_nest_pages;
  snapshot.hotfolder_archive_auto_rip = areas.runtime_state().hotfolder_archive_auto_rip;
  // The larger of the two counts, not their sum: three held sources and two held ready files give
  // 3.
  snapshot.hotfolder_held_count = std::max(areas.hotfolder().store().held_sources.size(),
                                           areas.hotfolder().store().held_ready_files.size());
  snapshot.preview_background_mode = areas.settings().preview_background();
  snapshot.preview_background_color_rgb = areas.settings().preview_background_color();

  // The preview's title stands without sheets too ("Nesting failed: ...").
  snapshot.preview_title = areas.workspace().title();
  if (!areas.workspace().sheets().empty()) {
    snapshot.preview_sheets = areas.workspace().sheets();
    snapshot.preview_sheets_present = true;
  }

  if (areas.workspace().nesting().progress_shown()) {
    snapshot.nesting_recalculating = true;
    // The text with file counts needs a row that is named and still in the list. If the id is
    // empty or the row has gone, the text stays empty and the general one is used below.
    if (const auto* row = find_preparation_row(areas, areas.workspace().nesting().progress_row_id());
        !areas.workspace().nesting().progress_row_id().empty() && row != nullptr) {
      snapshot.nesting_recalculating_text = progress_text(areas, *row);
    }
    if (snapshot.nesting_recalculating_text.empty()) {
      snapshot.nesting_recalculating_text =
          qtui::ui_text(qtui::UiTextId::PreviewRecalculatingNest, areas.ui_language());
    }
    // The passes of a nest build under way, as "3/23" after the text.
    if (const auto passes = areas.workspace().nesting().passes(); passes != nullptr) {
      // Relaxed loads are enough, because the two numbers are only shown and no other data is read
      // on the strength of them.
      const int total = passes->passes.load(std::memory_order_relaxed);
      const int done = passes->done.load(std::memory_order_relaxed);
      // Until a total is known the text stands without a count, so no "0/0" appears.
      if (total > 0) {
        snapshot.nesting_recalculating_text += " " + std::to_string(done) + "/" + std::to_string(total);
      }
    }
  }

  fill_effect_controls(areas, snapshot);
  snapshot.folder_output = areas.rip_jobs().folder_output();
  snapshot.rip_problem = operator_words(areas.rip_jobs().problem());

  // Comes after the steps that may set the status text or add a log line, among them the two
  // notices above, so the hub is read in the state this build leaves it in.
  areas.runtime_state().fill_snapshot(snapshot);
  // Last, because the export counts the rows and sheets of the finished snapshot.
  export_ui_status(areas, snapshot, busy);
  return snapshot;
}

// Boils the state down to key and value texts for the diagnostics. The values are counts, flags,
// the nesting mode, the output target and the class of the status line; the status text itself is
// not passed on. The snapshot is needed just for the counts of what is visible.
void export_ui_status(RuntimeAreas& areas, const qtui::MainWindowSnapshot& snapshot,
                      bool background_work) {
  const auto& state = areas.runtime_state();
  std::size_t cancel_requested = 0;
  // The start values lie outside 0 to 100, so the first running job replaces both. Jobs at 40 and
  // 75 give a minimum of 40 and a maximum of 75.
  int progress_min = 101;
  int progress_max = -1;
  for (const auto& [job_id, job] : areas.rip_jobs().running()) {
    // A job without a cancel flag counts as not cancelled, and one without a progress value counts
    // as 0, which pulls the minimum down.
    if (job.cancel && job.cancel->load()) ++cancel_requested;
    const int progress = job.progress ? job.progress->load() : 0;
    progress_min = std::min(progress_min, progress);
    progress_max = std::max(progress_max, progress);
  }
  // Without this the start values 101 and -1 would be exported whenever no job is running.
  if (areas.rip_jobs().running().empty()) progress_min = progress_max = 0;
  std::size_t ai_active = 0;
  std::size_t ai_loading = 0;
  for (const auto& [row_id, ai] : areas.workspace().ai_upscales().states()) {
    // A state can stand for a row that is no longer in the list; it is left out, so both counts
    // speak of existing rows. The two are independent, and a row that is enabled and busy counts
    // in both.
    if (find_preparation_row(areas, row_id) == nullptr) continue;
    if (ai.enabled) ++ai_active;
    if (ai.busy) ++ai_loading;
  }

  UiStatePairs pairs;
  // Room for more than the pairs added below, so the list is allocated once; raise it when the
  // keys outgrow it.
  pairs.reserve(48);
  const auto add = [&](const char* key, std::string value) { pairs.emplace_back(key, std::move(value)); };
  const auto count = [](std::size_t n) { return std::to_string(n); };
  add("ui.status_class", status_class_name(state.status_text()));
  add("ui.preparation.total", count(areas.preparation().size()));
  add("ui.preparation.files", count(areas.preparation().kind_count(qtui::PreparationRowKind::file)));
  add("ui.preparation.nests", count(areas.preparation().kind_count(qtui::PreparationRowKind::nest)));
  add("ui.preparation.nest_files", count(areas.preparation().kind_count(qtui::PreparationRowKind::nest_file)));
  add("ui.selection.preparation_count", count(state.selected_preparation_ids.size()));
  add("ui.selection.has_nest", flag_text(!state.selection_first_nest_id.empty()));
  add("ui.selection.has_nest_file", flag_text(!state.selection_first_id.empty()));
  add("ui.selection.ready_output_count", count(state.selected_output_ids.size()));
  add("ui.queue.active_rows", count(state.queue_rows.size()));
  // Counts all output rows, while `visible_rows` below counts those left after collapsed groups
  // hid their children. One collapsed group with two children gives rows 3, groups 1, children 2
  // and visible rows 1.
  add("ui.ready_output.rows", count(areas.rip_outputs().rows().size()));
  add("ui.ready_output.groups", count(count_kind(areas.rip_outputs().rows(), "rip_output_group")));
  add("ui.ready_output.children", count(count_kind(areas.rip_outputs().rows(), "rip_output_child")));
  add("ui.ready_output.visible_rows", count(snapshot.ready_output_rows.size()));
  add("ui.rip.active_tasks", count(areas.rip_jobs().running().size()));
  add("ui.rip.pending_requests", count(areas.rip_jobs().waiting().size()));
  add("ui.rip.cancel_requested", count(cancel_requested));
  add("ui.rip.progress_min", std::to_string(progress_min));
  add("ui.rip.progress_max", std::to_string(progress_max));
  add("ui.pre_rip_guard.active", flag_text(areas.rip_jobs().guard_running()));
  add("ui.preview.file_pending", count(areas.workspace().file_previews().queue().size()));
  add("ui.preview.file_active", count(areas.workspace().file_previews().running().size()));
  add("ui.preview.detail_active", count(areas.workspace().detail_decodes().size()));
  add("ui.preview.processed_active", count(areas.workspace().processed_tasks().size()));
  add("ui.preview.nesting_active", flag_text(areas.workspace().nesting().has_task()));
  add("ui.preview.nesting_recalculating", flag_text(areas.workspace().nesting().progress_shown()));
  add("ui.preview.nesting_pending", flag_text(areas.workspace().nesting().waiting().has_value()));
  add("ui.preview.sheets", count(areas.workspace().sheets().size()));
  add("ui.preview.snapshot_sheets", count(snapshot.preview_sheets.size()));
  add("ui.ai.preview_active", count(ai_active));
  add("ui.ai.preview_loading", count(ai_loading));
  add("ui.ai.pack_install_active", flag_text(areas.updates().ai_pack_install_pending()));
  add("ui.tcp_output.active", flag_text(areas.rip_outputs().send_in_slot()));
  add("ui.tcp_output.pending", count(areas.rip_outputs().send_queue().size()));
  add("ui.background_work_active", flag_text(background_work));
  add("ui.update.launch_in_progress", flag_text(state.update_in_progress));
  add("ui.output.target", state.output_target_text);
  add("ui.nesting.default_mode", state.default_nesting_mode_name);
  add("ui.hotfolder.service_present", flag_text(areas.hotfolder().service() != nullptr));
  add("ui.hotfolder.history_revision", std::to_string(state.history_count));
  // The list is handed over whole, by move, so `pairs` must not be used after this.
  set_ui_state_snapshot(areas, std::move(pairs));
}

}  // namespace qor::gui::runtime
