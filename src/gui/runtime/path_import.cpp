// The import of dropped or chosen paths: direct files, ZIP archives and
// folders, each group handed to its importer, with two telemetry lines that
// find slow or large imports.

#include "gui/runtime/path_import.h"

#include "core/helpers.h"
#include "core/logger.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_telemetry.h"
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

// Thresholds for the telemetry lines, each inclusive: a scan of 49 ms with 24 images writes
// nothing, while 50 ms or 25 images is enough.
constexpr std::int64_t kSlowMs = 50;
constexpr std::size_t kLargeScanImages = 25;
constexpr std::size_t kLargeImportPaths = 5;

// The folder's own name, also when the path ends in separators.
std::string folder_name(const std::string& folder) { return file_name_utf8(without_trailing_separators(folder)); }

// A folder is stored only when its scan found images, so `images` is not empty once it is in the
// import's list.
struct ScannedFolder {
  std::string folder;
  std::vector<std::string> images;
};

}  // namespace

// Stops at one character, so "/a/b//" gives "/a/b" and "//" gives "/". An empty string fails the
// size test before back() is called and comes back empty.
std::string without_trailing_separators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::vector<std::string> list_folder_images_recursive(const std::string& folder) {
  std::vector<std::string> images;
  std::error_code error;
  // The options do not include following directory links, nor skipping folders without permission:
  // such a folder ends the walk with an error.
  fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    // A separate error code keeps an unreadable entry from ending the whole walk; that entry is
    // just skipped. The check follows links, so a link to a regular file is collected.
    if (!it->is_regular_file(status_error)) continue;
    std::string path = it->path().string();
    if (!is_zip_path(path) && is_supported_image_path(path)) images.push_back(std::move(path));
  }
  if (error) Logger::warn("ProductGuiRuntimeMain: folder import scan failed for ", folder, ": ", error.message());
  // Directory order is unspecified; sorting gives the same import order for the same set of files.
  std::sort(images.begin(), images.end());
  return images;
}

// Sorts the paths into three groups first and imports afterwards: direct files, then folders, then
// archives, whatever order the caller mixed them in. Within a group the caller's order holds. Only
// the direct files yield ids that can become the new selection.
qtui::CommandResult ProductQtRuntimeService::import_paths(std::vector<std::string> paths,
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
    // The error code is not read: a path whose status fails is no directory here and goes on to
    // the tests by name. The directory test comes first, so a folder named like an image or
    // archive is still scanned.
    if (fs::is_directory(fs::symlink_status(fs::path(path), status_error))) {
      const auto scan_start = Clock::now();
      std::vector<std::string> images = list_folder_images_recursive(path);
      const std::int64_t scan_ms = elapsed_ms_since(scan_start);
      if (scan_ms >= kSlowMs || images.size() >= kLargeScanImages) {
        append_runtime_trace_line("event=folder_scan ms=" + std::to_string(scan_ms) +
                                  " images=" + std::to_string(images.size()) + " folder=" + folder_name(path));
      }
      if (!images.empty()) {
        // Counted before the move in the next line, which leaves `images` without its contents.
        folder_images += images.size();
        folders.push_back({path, std::move(images)});
      }
    } else if (is_zip_path(path)) {
      zip_archives.push_back(path);
    } else if (is_supported_image_path(path)) {
      direct_files.push_back(path);
    }
  }

  std::vector<std::string> new_ids;
  if (!direct_files.empty()) {
    new_ids = import_files_into_list_or_nest(direct_files, hotfolder_settings.pdf_auto_nest_pages);
  }
  for (const auto& folder : folders) import_folder(folder.folder, folder.images);
  for (const auto& archive : zip_archives) import_zip_archive(archive);

  // Folders without usable images were not stored, so a request with only such folders ends here
  // as a failure. With all three groups empty, the import steps above have done nothing.
  if (direct_files.empty() && zip_archives.empty() && folders.empty()) {
    return qtui::make_failed_command_result("No supported image, PDF, folder, or ZIP files were found.",
                                            "product_gui_runtime.import_no_supported_paths");
  }

  // Rows from folders and archives never change the selection here.
  if (new_ids.empty() || !runtime_state.selection_first_nest_id.empty()) {
    // Taken when the direct files gave no new ids or the selection already names a first nest: no
    // new selection is set, only the preview is rebuilt.
    rebuild_preview_from_selection();
  } else {
    (void)set_preparation_selection(new_ids);
  }

  const std::int64_t ms = elapsed_ms_since(start);
  // A folder with images or an archive is traced however fast it was. Otherwise it takes 50 ms or
  // five input paths, and that number includes empty and unsupported ones.
  if (ms >= kSlowMs || paths.size() >= kLargeImportPaths || !folders.empty() || !zip_archives.empty()) {
    append_runtime_trace_line(
        "event=add_paths ms=" + std::to_string(ms) + " input_paths=" + std::to_string(paths.size()) +
        " direct_files=" + std::to_string(direct_files.size()) + " zip_files=" + std::to_string(zip_archives.size()) +
        " folders=" + std::to_string(folders.size()) + " folder_images=" + std::to_string(folder_images) +
        " selected_ids=" + std::to_string(new_ids.size()) + " prep_rows=" + std::to_string(preparation_rows.size()) +
        " preview_pending=" + std::to_string(file_preview_queue.size()) +
        " preview_active=" + std::to_string(active_file_previews.size()));
  }

  // The numbers are what was handed to the importers, not how many rows came out of them.
  return succeeded("Import accepted: " + std::to_string(direct_files.size()) + " direct file(s), " +
                       std::to_string(folder_images) + " file(s) from folder(s), " +
                       std::to_string(zip_archives.size()) + " ZIP archive(s).",
                   "product_gui_runtime.import_paths");
}

}  // namespace qor::gui::runtime
