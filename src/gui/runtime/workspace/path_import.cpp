// The import of dropped or chosen paths: direct files, ZIP archives and
// folders, each group handed to its importer, with two telemetry lines that
// find slow or large imports.

#include "core/file_paths.h"
#include "core/logger.h"
#include "core/stopwatch.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/path_import_jobs.h"
#include "gui/runtime/workspace/path_imports.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "imaging/loaded_image.h"
#include "imaging/zip/zip_archive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A folder scan or a whole import that took 50 ms or more is traced. Quicker ones are traced too
// once they reach the counts below.
constexpr std::int64_t kSlowMs = 50;
constexpr std::size_t kLargeScanImages = 25;
constexpr std::size_t kLargeImportPaths = 5;

// The folder's own name, also when the path ends in separators.
std::string folder_name(const std::string& folder) { return file_name_utf8(without_trailing_separators(folder)); }

// Made only for a scan that found at least one image.
struct ScannedFolder {
  std::string folder;
  std::vector<std::string> images;
};

}  // namespace

// The size test keeps the last character: "/a//" gives "/a", "//" gives "/", and an empty string
// comes back as it is.
std::string without_trailing_separators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::vector<PathImportGroup> prepare_path_import_groups(std::vector<PathImportGroup> groups) {
  for (PathImportGroup& group : groups) {
    if (group.kind == PathImportGroup::Kind::zip_archive) {
      group.zip = extract_zip_for_import(group.path);
      // A failed extraction keeps its result and leaves the sources empty, so the poll can still
      // report it. The other groups are prepared all the same.
      if (!group.zip.result.ok) continue;
      group.sources = expand_import_page_items(group.zip.result.images);
    } else {
      group.sources = expand_import_page_items(group.images);
    }
  }
  return groups;
}

std::vector<std::string> list_folder_images_recursive(const std::string& folder) {
  std::vector<std::string> images;
  std::error_code error;
  // With an error code the walk does not throw: a folder that cannot be opened sets the error,
  // skips the loop and gives an empty list.
  fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    // A code of its own, so an entry whose status cannot be read is skipped without ending the
    // walk. The test follows links, so a link to a regular file is collected.
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    std::string path = it->path().string();
    if (!is_zip_path(path) && is_supported_image_path(path)) images.push_back(std::move(path));
  }
  if (error) Logger::warn("ProductGuiRuntimeMain: folder import scan failed for ", folder, ": ", error.message());
  // The iterator promises no order, so sorting makes the row order repeatable. The order is by
  // bytes: "10.png" comes before "2.png".
  std::sort(images.begin(), images.end());
  return images;
}

// Sorts each path into a direct file, an archive or a scanned folder and drops the rest without a
// message. The import then runs here or is queued as a job, and both ways give the same accepted
// answer.
qtui::CommandResult import_paths(RuntimeAreas& areas, std::vector<std::string> paths,
                                 const qtui::UiWindowContext&) {
  const auto start = Clock::now();
  if (paths.empty()) {
    return qtui::make_failed_command_result("Import request had no paths.", "product_gui_runtime.import_empty");
  }

  std::vector<std::string> direct_files;
  std::vector<std::string> zip_archives;
  std::vector<ScannedFolder> folders;
  std::size_t folder_images = 0;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    // The path's own status: a link to a folder is not scanned.
    std::error_code status_error;
    // The folder test comes first, so a folder named like an archive is scanned. A path whose
    // status cannot be read counts as no folder and goes on to the next tests.
    if (fs::is_directory(fs::symlink_status(fs::path(path), status_error))) {
      const auto scan_start = Clock::now();
      std::vector<std::string> images = list_folder_images_recursive(path);
      const std::int64_t scan_ms = elapsed_ms_since(scan_start);
      if (scan_ms >= kSlowMs || images.size() >= kLargeScanImages) {
        append_runtime_trace_line("event=folder_scan ms=" + std::to_string(scan_ms) +
                                  " images=" + std::to_string(images.size()) + " folder=" + folder_name(path));
      }
      // A folder without images adds nothing, so a request made only of such folders ends in the
      // "no supported" answer below.
      if (!images.empty()) {
        // Counted before the move on the next line empties the list.
        folder_images += images.size();
        folders.push_back({path, std::move(images)});
      }
    } else if (is_zip_path(path)) {
      zip_archives.push_back(path);
    } else if (is_supported_image_path(path)) {
      direct_files.push_back(path);
    }
  }

  if (direct_files.empty() && zip_archives.empty() && folders.empty()) {
    return qtui::make_failed_command_result("No supported image, PDF, folder, or ZIP files were found.",
                                            "product_gui_runtime.import_no_supported_paths");
  }

  const std::string accepted = "Import accepted: " + std::to_string(direct_files.size()) + " direct file(s), " +
                               std::to_string(folder_images) + " file(s) from folder(s), " +
                               std::to_string(zip_archives.size()) + " ZIP archive(s).";
  // Archives and long lists are prepared off the UI thread and their rows
  // added by the polls; a later import queues behind one in flight.
  const bool as_job = areas.path_imports().pending() || !zip_archives.empty() ||
                      direct_files.size() + folder_images >= kPathImportJobFiles;
  // Stays empty for a job, whose rows come later, so the trace line then says selected_ids=0.
  std::vector<std::string> new_ids;
  // With no archive and nothing in flight, 40 direct files and 23 folder images make 63 and are
  // imported here; one more file reaches 64 and makes a job.
  if (as_job) {
    std::vector<PathImportGroup> groups;
    // The order of the groups is the order of their rows. The direct files are copied, not moved,
    // because the trace line below still needs their count.
    if (!direct_files.empty()) groups.push_back({PathImportGroup::Kind::direct_files, {}, direct_files, {}, {}});
    for (auto& folder : folders) {
      groups.push_back({PathImportGroup::Kind::folder, folder.folder, std::move(folder.images), {}, {}});
    }
    for (const auto& archive : zip_archives) groups.push_back({PathImportGroup::Kind::zip_archive, archive, {}, {}, {}});
    areas.path_imports().start(std::move(groups), areas.settings().hotfolder_settings().pdf_auto_nest_pages, accepted,
                               areas.workspace().task_launcher());
  } else {
    if (!direct_files.empty()) {
      new_ids = import_files_into_list_or_nest(areas, direct_files,
                                               areas.settings().hotfolder_settings().pdf_auto_nest_pages);
    }
    for (const auto& folder : folders) import_folder(areas, folder.folder, folder.images);
    // Rows from folders never change the selection here.
    select_new_direct_rows(areas, new_ids);
  }

  // For a job this covers the scans and the hand-over, not the rows added by later polls.
  const std::int64_t ms = elapsed_ms_since(start);
  if (ms >= kSlowMs || paths.size() >= kLargeImportPaths || !folders.empty() || !zip_archives.empty()) {
    append_runtime_trace_line(
        "event=add_paths ms=" + std::to_string(ms) + " input_paths=" + std::to_string(paths.size()) +
        " direct_files=" + std::to_string(direct_files.size()) + " zip_files=" + std::to_string(zip_archives.size()) +
        " folders=" + std::to_string(folders.size()) + " folder_images=" + std::to_string(folder_images) +
        " selected_ids=" + std::to_string(new_ids.size()) +
        " prep_rows=" + std::to_string(areas.preparation().size()) +
        " preview_pending=" + std::to_string(areas.workspace().file_previews().queue().size()) +
        " preview_active=" + std::to_string(areas.workspace().file_previews().running().size()));
  }

  // For a job this says only that the import was taken on. A failure found later shows in the
  // messages and the status line, through apply_path_imports.
  return succeeded(areas, accepted, "product_gui_runtime.import_paths");
}

// With no id, with several, or with selection_first_nest_id set, the selection stays as it is and
// only the preview is rebuilt.
void select_new_direct_rows(RuntimeAreas& areas, const std::vector<std::string>& ids) {
  // One file added is the one the operator means to look at; many added at
  // once are selected by the operator, so that "RIP 300" is never one click
  // away from an import.
  if (ids.size() != 1 || !areas.runtime_state().selection_first_nest_id.empty()) {
    rebuild_preview_from_selection(areas);
  } else {
    (void)set_preparation_selection(areas, ids);
  }
}

// Adds rows for the oldest prepared jobs under one budget shared by the whole poll. The cursor
// lives in the job, so the next poll goes on where this one stopped: a single source of 1000 pages
// takes 400, 400 and 200 rows over three polls. Budget left after a job goes to the next one.
void apply_path_imports(RuntimeAreas& areas) {
  std::size_t budget = kPathImportRowsPerPoll;
  while (budget > 0) {
    PathImportJob* ready = areas.path_imports().ready_front();
    if (ready == nullptr) return;
    PathImportJob& job = *ready;
    if (!job.failure.empty()) {
      // No row of it was added: the import answers as failed, never as accepted.
      Logger::warn("ProductGuiRuntime: path import failed: ", job.failure);
      areas.runtime_state().push_message("[WARN] Import failed: " + job.failure);
      areas.runtime_state().set_status_text("Import failed: " + job.failure);
      areas.path_imports().finish_front();
      continue;
    }
    // The job stays at the front of the queue while this reference is in use; finish_front ends
    // the life of both.
    std::vector<PathImportGroup>& groups = *job.groups;
    while (job.group < groups.size() && budget > 0) {
      PathImportGroup& group = groups[job.group];
      if (!job.group_started) {
        // A group may span several polls, and this flag keeps its extraction from being reported
        // and its clock from being started again.
        job.group_started = true;
        job.group_start = Clock::now();
        // An archive that gave nothing to import is reported and adds no row.
        if (group.kind == PathImportGroup::Kind::zip_archive &&
            !report_zip_extraction(areas, group.path, group.zip)) {
          // With no sources the cursor test below fails at once, and the closing step skips
          // finish_zip_import.
          group.sources.clear();
        }
      }
      if (job.source < group.sources.size()) {
        const ImportSourceEntry& source = group.sources[job.source];
        const std::size_t take = std::min(budget, source.items.size() - job.item);
        const auto first = source.items.begin() + static_cast<std::ptrdiff_t>(job.item);
        // The specs are copied out, as the source is needed whole by finish_import_source once its
        // last page is in.
        std::vector<std::string> added = import_file_specs(areas, std::vector<ImportSpec>(first, first + take));
        // A source without pages still costs one, so a long run of them cannot hold the UI thread
        // for a whole poll.
        budget -= std::min(budget, std::max<std::size_t>(take, 1));
        job.item += take;
        job.pages_done += take;
        job.source_ids.insert(job.source_ids.end(), added.begin(), added.end());
        // Pages are left only when the budget is used up, so this ends the inner loop with the
        // cursor inside the source.
        if (job.item < source.items.size()) continue;
        // The exchange empties source_ids for the next source. The ids returned here, not those of
        // the single pages, go to the group.
        added = finish_import_source(areas, source, std::exchange(job.source_ids, {}), job.pdf_auto_nest_pages);
        job.group_ids.insert(job.group_ids.end(), added.begin(), added.end());
        job.item = 0;
        ++job.source;
        continue;
      }
      // Reached once the group's sources are done and budget remains. If the last page took the
      // last of the budget, as with exactly 400 pages, the group is closed by the next poll.
      if (group.kind == PathImportGroup::Kind::direct_files) {
        job.direct_ids = job.group_ids;
      } else if (group.kind == PathImportGroup::Kind::folder) {
        // A folder's clock starts with its first rows, while an archive below is timed from the
        // job's start, so its time includes preparation and waiting.
        finish_folder_import(areas, group.path, group.images.size(), job.group_ids, job.group_start);
      } else if (!group.sources.empty()) {
        finish_zip_import(areas, group.path, group.zip, job.group_ids, job.start);
      }
      // The next group starts from a clean cursor; a source index left over would skip its first
      // sources. The item index is already 0 here.
      job.group_ids.clear();
      job.group_started = false;
      job.source = 0;
      ++job.group;
    }
    // The budget ran out first: the job stays at the front and the next poll resumes it.
    if (job.group < groups.size()) {
      areas.runtime_state().set_status_text("Importing files: " + std::to_string(job.pages_done) + " of " +
                                              std::to_string(job.pages_total));
      return;
    }
    // Moved out first, because finish_front destroys the job that holds them.
    const std::vector<std::string> direct = std::move(job.direct_ids);
    const std::string accepted = std::move(job.accepted_message);
    areas.path_imports().finish_front();
    // The progress line gives way to the call's answer, as after an import done at once.
    areas.runtime_state().set_status_text(accepted);
    // As the call itself would have: rows from folders and archives never
    // change the selection.
    select_new_direct_rows(areas, direct);
  }
}

}  // namespace qor::gui::runtime
