// The RIP output list: registering finished jobs, regrouping rows under their
// groups, removing outputs with their folders, and their send flags.

#include "core/logger.h"
#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_output_preview_store.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_texts.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace qor::gui::runtime {

namespace fs = std::filesystem;

namespace {

// The kind tells three sorts of row apart: a group with several files, a child with one of them,
// and a single output, whose kind is empty.
constexpr char kGroupKind[] = "rip_output_group";
constexpr char kChildKind[] = "rip_output_child";

// The whole folder of an output. remove_all takes a link as the entry it is:
// a folder that is a link loses the link, and its target's files stay.
void delete_output_folder(const std::string& id) {
  // With an error code, remove_all does not throw, so a missing folder or a file in use does not
  // interrupt the removal of the other outputs.
  std::error_code ec;
  const fs::path folder = rip_output_preview_store_path(id);
  fs::remove_all(folder, ec);
}

// The job's sheet number of a group's i-th file: its recorded number, else
// its position from 1.
std::uint32_t job_sheet_number(const RuntimeRipOutputRecord& group, std::size_t i) {
  // Numbers count only when there is one per file. With numbers {2, 5} and two files, i = 1 gives
  // 5; with numbers {2, 5} and three files it gives the position, 2.
  if (group.sheet_numbers.size() == group.output_paths.size() && i < group.sheet_numbers.size()) {
    return group.sheet_numbers[i];
  }
  return static_cast<std::uint32_t>(i + 1);
}

// Sheets belong to files by position, which holds only when both counts agree. For three files and
// three sheets, i = 1 gives the second sheet; with two sheets no file gets one, rather than a
// wrong one.
std::vector<qtui::PreviewSheet> one_sheet_or_none(const std::vector<qtui::PreviewSheet>& sheets, std::size_t i,
                                                  std::size_t file_count) {
  if (sheets.size() != file_count || i >= sheets.size()) return {};
  return {sheets[i]};
}

}  // namespace

// Builds the queue row and its record under one new id and returns that id, or an empty one when
// there are no paths. It serves single outputs, groups and children alike. Callers that register
// several entries or edit the record afterwards pass persist = false and save once themselves.
std::string register_rip_output_child(RuntimeAreas& areas, const std::string& title,
                                      const std::vector<std::string>& output_paths,
                                      const std::vector<qtui::PreviewSheet>& preview_sheets,
                                      const std::string& state_text, bool sendable, bool save_to_folder,
                                      const std::string& kind, const std::string& parent_id, std::int32_t child_count,
                                      std::uint64_t order_index, bool persist, bool copy_files) {
  if (output_paths.empty()) return {};

  qtui::QueueRow row;
  // This id joins everything that belongs to the output: the row, the record, the copied print
  // files and the preview store folder.
  row.id = "ripout:" + std::to_string(areas.row_numbers().take());
  row.title = title.empty() ? std::string("RIP output") : title;
  row.status = state_text.empty() ? std::string("ready") : state_text;
  row.kind = kind;
  row.parent_id = parent_id;
  row.job_number = order_index;
  row.file_count = child_count;
  row.sendable = sendable;
  row.file_mode_sendable = save_to_folder;
  row.progress_percent = 100;
  row.detail =
      format_sheet_size_summary(preview_sheets, areas.settings().rip_settings().display_units, areas.ui_language());

  RuntimeRipOutputRecord record;
  // Outputs saved to a folder keep the paths they were given. Children also skip the copy through
  // copy_files = false, because they point at the files of their group.
  if (copy_files && !save_to_folder) {
    std::vector<RipOutputCopyFailure> failures;
    record.output_paths = make_rip_output_paths(row.id, output_paths, &failures);
    report_rip_output_copy_failures(areas, row.title, failures);
  } else {
    record.output_paths = output_paths;
  }
  record.preview_sheets = preview_sheets;
  record.preview_title = row.title;
  record.record_kind = kind;
  record.record_parent_id = parent_id;
  record.order = order_index;
  record.prepared_for_tcp = sendable || save_to_folder;
  record.sendable = sendable;
  record.save_to_folder = save_to_folder;

  // Children write no store of their own, since their sheets are already part of the group's.
  // Finished writes are pruned first so that the list of futures does not grow with every output.
  if (kind != kChildKind && !preview_sheets.empty()) {
    areas.rip_outputs().prune_finished_preview_store_tasks();
    areas.rip_outputs().schedule_runtime_rip_output_preview_store_materialize(row.id, preview_sheets);
  }

  // Taken before row is moved into the list, after which row.id can no longer be relied on.
  const std::string id = row.id;
  areas.rip_outputs().put_record(id, std::move(record));
  areas.rip_outputs().add_row(std::move(row));
  areas.rip_outputs().sort_rows();
  (void)refresh_rip_output_send_flags(areas, false);
  if (persist) save_rip_outputs_state(areas);
  return id;
}

// One path becomes a single output; several become a group plus one child per path. The
// registrations run with persist = false, so the state is saved once, after the child ids, the
// auto-send mark and the sources are in place.
std::string register_rip_output_group(RuntimeAreas& areas, const std::string& title,
                                      const std::vector<std::string>& output_paths,
                                      const std::vector<qtui::PreviewSheet>& preview_sheets,
                                      const std::string& state_text, bool sendable, bool save_to_folder,
                                      std::uint64_t order_index, bool auto_send,
                                      const std::vector<HotFolderProcessedSource>& sources) {
  const std::size_t n = output_paths.size();
  if (n == 0) return {};
  std::string id;
  // Reads id by reference, so it must run after the registration has set it. auto_send is only
  // ever switched on here, while the sources are replaced each time.
  const auto mark_auto_send = [&] {
    if (auto* record = areas.rip_outputs().edit_record(id)) {
      if (auto_send) record->auto_send = true;
      record->sources = sources;
    }
  };
  if (n == 1) {
    id = register_rip_output_child(areas, title, output_paths, preview_sheets, state_text, sendable, save_to_folder,
                                   "", "", 0, order_index, false, true);
    mark_auto_send();
    save_rip_outputs_state(areas);
  } else {
    id = register_rip_output_child(areas, title, output_paths, preview_sheets, state_text, sendable, save_to_folder,
                                   kGroupKind, "", static_cast<std::int32_t>(n), order_index, false, true);
    std::vector<std::string> paths = output_paths;
    // The children must point at the group's copies and not at the job's original files. If the
    // group's record does not hold n paths, positions would no longer match, so the originals are
    // used.
    if (const auto group = areas.rip_outputs().records().find(id);
        group != areas.rip_outputs().records().end() && group->second.output_paths.size() == n) {
      paths = group->second.output_paths;
    }
    std::vector<std::string> child_ids;
    // For the title "Poster" the children become "Poster sheet 1", "Poster sheet 2" and so on.
    // Each gets one path and, if there is a sheet for every file, the sheet at its position.
    for (std::size_t i = 0; i < n; ++i) {
      std::string child = register_rip_output_child(
          areas, title + " sheet " + std::to_string(i + 1), {paths[i]}, one_sheet_or_none(preview_sheets, i, n),
          state_text, sendable, save_to_folder, kChildKind, id, 0, order_index, false, false);
      if (!child.empty()) child_ids.push_back(std::move(child));
    }
    if (auto* group = areas.rip_outputs().edit_record(id)) group->child_ids = child_ids;
    // The row was registered with n files; the count is now set to the children that really exist.
    areas.rip_outputs().set_row_file_count(id, static_cast<std::int32_t>(child_ids.size()));
    (void)areas.rip_outputs().rebuild_rip_output_rows(rip_output_sheet_sizes(areas));
    areas.rip_outputs().sort_rows();
    mark_auto_send();
    save_rip_outputs_state(areas);
  }
  if (!id.empty()) areas.rip_outputs().set_has_ready(sendable || save_to_folder);
  return id;
}

// Registers the sheets a job kept as a sendable output, then replaces the positions with the job's
// own sheet numbers. If sheets 2 and 5 were kept, the children are first titled "sheet 1" and
// "sheet 2" and then renamed to "sheet 2" and "sheet 5".
std::string register_kept_sheets_output(RuntimeAreas& areas, const RuntimeRipJobCompletion& completion) {
  const std::vector<std::string>& paths = completion.kept_output_paths;
  if (paths.empty()) return {};
  const std::string id = register_rip_output_group(areas, completion.title, paths, completion.preview_sheets,
                                                   completion.status_text, true, false, completion.job_number);
  RuntimeRipOutputRecord* group = areas.rip_outputs().edit_record(id);
  if (group == nullptr) return id;
  // Numbers that do not match the paths one to one are left out, and job_sheet_number then falls
  // back to positions.
  if (completion.kept_sheet_numbers.size() == paths.size()) group->sheet_numbers = completion.kept_sheet_numbers;
  group->sheets_account = completion.sheets_account;
  const RuntimeRipOutputRecord& record = *group;
  // A single kept file has no children, so this loop does nothing and its title stays that of the
  // job.
  for (std::size_t i = 0; i < record.child_ids.size(); ++i) {
    const std::uint32_t number = job_sheet_number(record, i);
    const std::string title = completion.title + " sheet " + std::to_string(number);
    if (auto* child = areas.rip_outputs().edit_record(record.child_ids[i])) {
      child->preview_title = title;
      // The child carries its own number because remove_rip_outputs rebuilds the group's numbers
      // from its remaining children.
      if (!record.sheet_numbers.empty()) child->sheet_numbers = {number};
    }
    areas.rip_outputs().set_row_title(record.child_ids[i], title);
  }
  // The registration wrote this text before sheets_account was known, so it is composed again.
  areas.rip_outputs().set_row_detail(id, rip_output_row_detail(record, rip_output_sheet_sizes(areas)));
  ++areas.runtime_state().rows_revision;
  // The group registration has already saved once, but without the numbers, titles and account set
  // above.
  save_rip_outputs_state(areas);
  return id;
}

// Units and language are captured when this is called, so RipOutputs can format sizes without
// access to the areas. A function obtained before a settings change keeps the former units.
SheetSizeText rip_output_sheet_sizes(const RuntimeAreas& areas) {
  return [units = areas.settings().rip_settings().display_units,
          language = areas.ui_language()](const std::vector<qtui::PreviewSheet>& sheets) {
    return format_sheet_size_summary(sheets, units, language);
  };
}

// Joins both parts with " | " when both exist. With an empty size text the result is the account
// alone, without a leading separator.
std::string rip_output_row_detail(const RuntimeRipOutputRecord& record, const SheetSizeText& sheet_sizes) {
  std::string detail = sheet_sizes(record.preview_sheets);
  if (!record.sheets_account.empty()) detail += (detail.empty() ? "" : " | ") + record.sheets_account;
  return detail;
}

// Logs one warning per file but posts a single notice with the first text, so an output with many
// failed copies does not flood the user. A file in the temporary folder gets the extra hint that
// it may be lost.
void report_rip_output_copy_failures(RuntimeAreas& areas, const std::string& title,
                                     const std::vector<RipOutputCopyFailure>& failures) {
  if (failures.empty()) return;
  std::string first;
  for (const auto& failure : failures) {
    std::string text = "RIP output " + title + " was not kept for the printer: " + failure.reason +
                       ". Its print file stays only at " + failure.path +
                       (is_tcp_output_temp_file(failure.path)
                            ? std::string(", in the temporary folder, and may be lost when the computer restarts.")
                            : std::string("."));
    areas.runtime_state().push_message("[WARN] " + text);
    if (first.empty()) first = std::move(text);
  }
  areas.rip_outputs().set_copy_failure_text("RIP output not kept: " + title + ".");
  areas.runtime_state().post_notice(
      make_runtime_notice("product_gui_runtime.rip_output_not_kept", "RIP output not kept", first));
}

// Puts each group's children directly behind it and creates them from the group's record when
// there are none. The result is true when children were created or a group's child ids or file
// count differed; then the rebuilt list replaces the rows.
bool RipOutputs::rebuild_rip_output_rows(const SheetSizeText& sheet_sizes) {
  const Rows& rows = rows_;
  bool changed = false;

  // The pointers refer to entries of rows_, so the rows may not be replaced before the assign_rows
  // at the end.
  std::map<std::string, std::vector<const qtui::QueueRow*>> children_of;
  for (const auto& row : rows) {
    if (row.kind == kChildKind && !row.parent_id.empty() && records_.count(row.id) != 0) {
      children_of[row.parent_id].push_back(&row);
    }
  }

  std::vector<qtui::QueueRow> rebuilt;
  rebuilt.reserve(rows.size());
  for (const auto& row : rows) {
    // Children are placed together with their group further down. A child without a record, or
    // whose group has no row or record, does not reach the rebuilt list.
    if (row.kind == kChildKind) continue;
    if (row.kind != kGroupKind) {
      rebuilt.push_back(row);
      continue;
    }
    const auto record_it = records_.find(row.id);
    if (record_it == records_.end()) {
      rebuilt.push_back(row);
      continue;
    }
    // Copies, not pointers: making children below adds records to the map.
    const RuntimeRipOutputRecord group_record = record_it->second;
    std::vector<qtui::QueueRow> children;
    if (const auto found = children_of.find(row.id); found != children_of.end()) {
      for (const auto* child : found->second) children.push_back(*child);
    }
    const std::size_t files = group_record.output_paths.size();
    // Children are created only when the group has none at all, and a group with one file gets
    // none. Three files under "ripout:7" give "ripout:7:sheet:1" to "ripout:7:sheet:3": the id
    // uses the position, the title the job's sheet number.
    if (children.empty() && files > 1) {
      for (std::size_t i = 0; i < files; ++i) {
        const auto sheets = one_sheet_or_none(group_record.preview_sheets, i, files);
        const std::uint32_t sheet_number = job_sheet_number(group_record, i);
        qtui::QueueRow child;
        child.id = row.id + ":sheet:" + std::to_string(i + 1);
        child.title = row.title + " sheet " + std::to_string(sheet_number);
        child.status = row.status;
        child.status_reason = row.status_reason;
        child.detail = sheet_sizes(sheets);
        child.kind = kChildKind;
        child.parent_id = row.id;
        child.job_number = row.job_number;
        child.progress_percent = 100;
        child.sendable = row.sendable;
        child.file_mode_sendable = row.file_mode_sendable;

        RuntimeRipOutputRecord record;
        // Refers to the group's file; nothing is copied for the child.
        record.output_paths = {group_record.output_paths[i]};
        record.preview_sheets = sheets;
        record.preview_title = child.title;
        record.record_kind = kChildKind;
        record.record_parent_id = row.id;
        record.order = group_record.order;
        record.prepared_for_tcp = group_record.prepared_for_tcp;
        record.sendable = group_record.sendable;
        record.save_to_folder = group_record.save_to_folder;
        // Without recorded numbers the child stays unnumbered too, so that a position is not later
        // taken for a job number.
        if (!group_record.sheet_numbers.empty()) record.sheet_numbers = {sheet_number};
        put_record(child.id, std::move(record));
        children.push_back(std::move(child));
      }
      changed = true;
    }
    std::vector<std::string> child_ids;
    child_ids.reserve(children.size());
    for (const auto& child : children) child_ids.push_back(child.id);
    // Found above; the children made since were put beside it.
    RuntimeRipOutputRecord& stored = *edit_record(row.id);
    // Compares ids in order, so children that merely changed places count as a change as well.
    if (stored.child_ids != child_ids || row.file_count != static_cast<std::int32_t>(child_ids.size())) {
      changed = true;
    }
    stored.child_ids = child_ids;
    qtui::QueueRow group_row = row;
    group_row.file_count = static_cast<std::int32_t>(child_ids.size());
    group_row.detail = rip_output_row_detail(stored, sheet_sizes);
    rebuilt.push_back(std::move(group_row));
    for (auto& child : children) rebuilt.push_back(std::move(child));
  }
  if (changed) assign_rows(std::move(rebuilt));
  return changed;
}

// Removes the named outputs and the children of named groups, then refills the remaining groups
// from the children left to them, drops groups that became empty, and repairs the selection and
// the workspace. The rebuild comes first so that groups have their child rows and ids before these
// are looked up. Returns whether anything was removed.
bool remove_rip_outputs(RuntimeAreas& areas, const std::vector<std::string>& ids) {
  (void)areas.rip_outputs().rebuild_rip_output_rows(rip_output_sheet_sizes(areas));
  // The later loops and the final empty check rely on this being the live list, which shows what
  // is left after each removal.
  const auto& rows = areas.rip_outputs().rows();

  // An empty id names nothing; kept, it would match every row without a parent.
  std::set<std::string> removed;
  for (const auto& id : ids) {
    if (id.empty()) continue;
    removed.insert(id);
    const auto record = areas.rip_outputs().records().find(id);
    if (record != areas.rip_outputs().records().end() && record->second.record_kind == kGroupKind) {
      removed.insert(record->second.child_ids.begin(), record->second.child_ids.end());
    }
  }
  // Catches children that point at a removed group but are not listed in its child_ids.
  for (const auto& row : rows) {
    if (removed.count(row.parent_id) != 0) removed.insert(row.id);
  }

  bool anything = false;
  // A store write still running would make the folder again after its removal.
  if (!removed.empty()) (void)areas.rip_outputs().wait_for_preview_store_writes();
  for (const auto& id : removed) {
    // The erase stands before ||; the other way round it would be skipped as soon as anything was
    // true.
    anything = areas.rip_outputs().erase_record(id) || anything;
    delete_output_folder(id);
  }
  anything = areas.rip_outputs().remove_rows(removed) || anything;

  // The ids are collected first because the next loop changes rows while it works through the
  // groups.
  std::vector<std::string> group_ids;
  for (const auto& row : rows) {
    if (row.kind == kGroupKind) group_ids.push_back(row.id);
  }
  std::set<std::string> emptied;
  for (const auto& group_id : group_ids) {
    RuntimeRipOutputRecord* group = areas.rip_outputs().edit_record(group_id);
    if (group == nullptr) {
      emptied.insert(group_id);
      continue;
    }
    // The group's lists are emptied and refilled in row order, which keeps paths, sheets and child
    // ids in step. If the second of three children was removed, the paths of the first and third
    // remain.
    auto& record = *group;
    record.output_paths.clear();
    record.preview_sheets.clear();
    record.child_ids.clear();
    // Remembered before the numbers are cleared, since it decides whether the children's numbers
    // are collected again.
    const bool numbered = !record.sheet_numbers.empty();
    record.sheet_numbers.clear();
    for (const auto& row : rows) {
      if (row.parent_id != group_id) continue;
      const auto child = areas.rip_outputs().records().find(row.id);
      if (child == areas.rip_outputs().records().end()) continue;
      record.child_ids.push_back(row.id);
      record.output_paths.insert(record.output_paths.end(), child->second.output_paths.begin(),
                                 child->second.output_paths.end());
      record.preview_sheets.insert(record.preview_sheets.end(), child->second.preview_sheets.begin(),
                                   child->second.preview_sheets.end());
      if (numbered) {
        record.sheet_numbers.insert(record.sheet_numbers.end(), child->second.sheet_numbers.begin(),
                                    child->second.sheet_numbers.end());
      }
    }
    // If one child had no number, the list would be shorter than the paths and the numbers would
    // belong to the wrong files, so all of them are dropped.
    if (record.sheet_numbers.size() != record.output_paths.size()) record.sheet_numbers.clear();
    areas.rip_outputs().set_row_file_count(group_id, static_cast<std::int32_t>(record.child_ids.size()));
    areas.rip_outputs().set_row_detail(group_id, rip_output_row_detail(record, rip_output_sheet_sizes(areas)));
    if (record.child_ids.empty()) emptied.insert(group_id);
  }
  if (!emptied.empty()) {
    (void)areas.rip_outputs().wait_for_preview_store_writes();
    // These groups were not named by the caller but lost their last child or have no record; their
    // record, folder and row go as well.
    for (const auto& id : emptied) {
      (void)areas.rip_outputs().erase_record(id);
      delete_output_folder(id);
    }
    (void)areas.rip_outputs().remove_rows(emptied);
    anything = true;
  }

  auto& selected = areas.runtime_state().selected_output_ids;
  for (auto it = selected.begin(); it != selected.end();) {
    // An id without a record is dropped too, even if this call did not remove it, so the selection
    // cannot keep pointing at nothing.
    const bool gone =
        removed.count(*it) != 0 || emptied.count(*it) != 0 || areas.rip_outputs().records().count(*it) == 0;
    // erase returns the following element; advancing the erased iterator would be undefined
    // behavior.
    it = gone ? selected.erase(it) : std::next(it);
  }
  // With nothing selected the workspace is emptied. Otherwise the first remaining selected output
  // becomes the current one and its sheets are shown, even if another was current before.
  if (selected.empty()) {
    areas.runtime_state().current_output_id.clear();
    areas.workspace().clear_sheets();
    areas.workspace().set_title({});
  } else {
    areas.runtime_state().current_output_id = *selected.begin();
    if (const auto current = areas.rip_outputs().records().find(areas.runtime_state().current_output_id);
        current != areas.rip_outputs().records().end()) {
      areas.workspace().show_sheets(current->second.preview_sheets);
      areas.workspace().set_title(current->second.preview_title);
    }
  }

  areas.rip_outputs().set_has_ready(!rows.empty());
  ++areas.runtime_state().rows_revision;
  areas.rip_outputs().sort_rows();
  save_rip_outputs_state(areas);
  return anything;
}

// Raises the revision and saves only if a flag really changed. Registration passes persist =
// false, as its own save follows or is left to its caller.
bool refresh_rip_output_send_flags(RuntimeAreas& areas, bool persist) {
  if (!areas.rip_outputs().refresh_send_flags(output_target_is_tcp(areas.settings().rip_settings()))) return false;
  ++areas.runtime_state().rows_revision;
  if (persist) save_rip_outputs_state(areas);
  return true;
}

// Takes out only futures that are finished or invalid. This matters because destroying the future
// of a running std::async task waits for that task, which would block the caller.
void RipOutputs::prune_finished_preview_store_tasks() {
  auto& writes = preview_store_writes_;
  writes.erase(std::remove_if(writes.begin(), writes.end(),
                              [](const std::future<void>& write) {
                                return !write.valid() ||
                                       write.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                              }),
               writes.end());
}

// The future has to be kept: if it were discarded, its destructor would wait for the write and the
// call would no longer run in the background. The task owns its id and sheets, so records may
// change or disappear meanwhile.
void RipOutputs::schedule_runtime_rip_output_preview_store_materialize(const std::string& output_id,
                                                                       std::vector<qtui::PreviewSheet> preview_sheets) {
  preview_store_writes_.push_back(std::async(std::launch::async, [id = output_id, sheets = std::move(preview_sheets)] {
    write_rip_output_preview_store(id, sheets);
  }));
}

// Without a limit this waits for every write and returns true. A limit applies to each write in
// turn, so three slow writes and 100 ms can take about 300 ms; false means at least one exceeded
// its wait.
bool RipOutputs::wait_for_preview_store_writes(std::optional<std::chrono::milliseconds> limit) {
  bool all = true;
  for (auto& write : preview_store_writes_) {
    if (!write.valid()) continue;
    if (!limit) {
      // wait() does not rethrow, so an exception from a write stays in its future and is dropped
      // with it.
      write.wait();
    } else if (write.wait_for(*limit) != std::future_status::ready) {
      all = false;
    }
  }
  // Finished writes are removed; those still running stay in the list for a later wait.
  prune_finished_preview_store_tasks();
  return all;
}

}  // namespace qor::gui::runtime
