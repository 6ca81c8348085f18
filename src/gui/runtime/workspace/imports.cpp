// Files, folders and ZIP archives entering the preparation list: one row per
// page, loose or gathered into a new nest as the import modes say. Only what
// the path tells goes into a row here; metadata and thumbnails come later
// from the file-preview queue, so an import of hundreds of files stays quick.

#include "gui/runtime/workspace/imports.h"

#include "core/file_paths.h"
#include "core/stopwatch.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/path_import_jobs.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "imaging/import/managed_import_cache.h"
#include "settings/filename_copies.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Limits for the trace lines; reaching either the time or the count is enough. Ten specs in 40 ms
// are traced, and so are 50 specs in 5 ms.
constexpr std::int64_t kSlowSpecsMs = 40;
constexpr std::size_t kLargeSpecCount = 50;
// These two limits serve folder imports, ZIP extractions and ZIP imports alike.
constexpr std::int64_t kSlowFolderMs = 50;
constexpr std::size_t kLargeImageCount = 25;
// Below this many rows every new row also gets its thumbnail at once.
constexpr std::size_t kShortListRows = 25;

// Accepts both kinds of separator on every platform, so "C:\jobs\a.png" gives "a.png". A path that
// ends in a separator gives an empty text.
std::string after_last_separator(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// Every entry the archive holds but the list will not, named with why.
std::string zip_left_out_text(const ManagedZipImportResult& extracted) {
  std::string left_out;
  // The first entry brings the lead-in and later ones a semicolon, so entries A and B give " Left
  // out: A; B." with a leading space that lets it follow a message directly. With no entries the
  // text is empty.
  for (const auto& entry : extracted.left_out) left_out += (left_out.empty() ? " Left out: " : "; ") + entry;
  if (!left_out.empty()) left_out += ".";
  return left_out;
}

}  // namespace

// The plain text search steps in when the filesystem library throws, as it can when a name does
// not convert to a narrow string, or finds no file name.
std::string file_name_or_untitled(const std::string& path) {
  if (path.empty()) return "Untitled";
  std::string name;
  try {
    name = fs::path(path).filename().string();
  } catch (const std::exception&) {
    name.clear();
  }
  return name.empty() ? after_last_separator(path) : name;
}

// Drops just the last extension: "flags.v2.pdf" becomes "flags.v2". The fallback cuts the file
// name at its last dot in the same way, and an empty path ends up as "Untitled".
std::string title_from_path(const std::string& path) {
  std::string stem;
  try {
    stem = fs::path(path).stem().string();
  } catch (const std::exception&) {
    stem.clear();
  }
  if (!stem.empty()) return stem;
  std::string name = file_name_or_untitled(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Builds the row without opening the file. The row is not in the list yet; the caller pushes it.
qtui::PreparationRow preview_row_from_import_spec(RuntimeAreas& areas, const ImportSpec& spec) {
  qtui::PreparationRow row;
  row.id = "file:" + std::to_string(areas.row_numbers().take());
  row.set_kind(qtui::PreparationRowKind::file);
  row.title = spec.display_name.empty() ? file_name_or_untitled(spec.path) : spec.display_name;
  row.subtitle = spec.path;
  row.thumbnail_path = spec.path;
  // Clamp before the cast, since a negative index would turn into a huge unsigned page number: -1
  // becomes 0. An unknown page count likewise becomes 1 below.
  row.page_index = static_cast<std::uint32_t>(std::max(spec.page_index, 0));
  row.page_count = spec.page_count > 0 ? static_cast<std::uint32_t>(spec.page_count) : 1u;
  row.copies_text = "1 copy";
  row.size_text = "Loading...";
  row.nest_mode =
      areas.settings().default_nest_mode().empty() ? std::string("box") : areas.settings().default_nest_mode();
  // The count is read from the title, which is the display name when the spec has one. A name
  // without a count gives 1, and the outer max keeps the quantity from falling below 1.
  row.quantity = std::max(
      1, copies_from_file_name(row.title, areas.settings().rip_settings().filename_copies, 1, 999).value_or(1));
  row.update_copies_text();
  return row;
}

void request_new_row_preview_data(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  if (!row.is_file_backed() || row.subtitle.empty()) return;
  // Metadata comes before the thumbnail: without valid metadata just that is asked for, and a
  // later call can ask for the image. A row that already has both asks for nothing.
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
  if (meta == nullptr || !meta->valid) {
    enqueue_file_preview(areas, row, false);
  } else if (!qtui::preview_image_is_valid(row.thumbnail) &&
             (areas.preparation().size() < kShortListRows || row_in_selected_nest(areas, row))) {
    enqueue_file_preview(areas, row, true);
  }
}

// Pushes each row before asking for its preview data, so the short-list test counts the row
// itself: with metadata at hand the 24th row gets a thumbnail at once, the 25th only if it is in
// the selected nest.
std::vector<std::string> import_file_specs(RuntimeAreas& areas, const std::vector<ImportSpec>& specs) {
  const auto start = Clock::now();
  std::vector<std::string> ids;
  ids.reserve(specs.size());
  for (const ImportSpec& spec : specs) {
    // Skipped specs leave no gap in the answer, so ids may be shorter than specs and must not be
    // matched to them by index.
    if (spec.path.empty()) continue;
    const qtui::PreparationRow& added = areas.preparation().push(preview_row_from_import_spec(areas, spec));
    // Copy the id out; the reference is used only until the next push, which may move the rows.
    ids.push_back(added.id);
    request_new_row_preview_data(areas, added);
  }
  const std::int64_t ms = elapsed_ms_since(start);
  if (ms >= kSlowSpecsMs || specs.size() >= kLargeSpecCount) {
    append_runtime_trace_line("event=import_file_specs ms=" + std::to_string(ms) +
                              " specs=" + count_text(specs.size()) + " added=" + count_text(ids.size()) +
                              " prep_rows=" + count_text(areas.preparation().size()) +
                              " preview_pending=" + count_text(areas.workspace().file_previews().queue().size()) +
                              " preview_active=" + count_text(areas.workspace().file_previews().running().size()));
  }
  return ids;
}

std::vector<std::string> finish_import_source(RuntimeAreas& areas, const ImportSourceEntry& source,
                                              std::vector<std::string> added, bool pdf_auto_nest_pages) {
  // Both counts must exceed one: the source has to be multi-page, and at least two of its rows
  // must have been added.
  if (pdf_auto_nest_pages && source.page_count > 1 && added.size() > 1) {
    const std::string title = title_from_path(source.path);
    // The pages live on as nest files: their new ids are the ones to hand back.
    std::vector<std::string> moved = move_files_to_nest(areas, added, title, true, true);
    // The new ids replace the old ones only when there is one for every row, so the answer keeps
    // its length.
    if (moved.size() == added.size()) added = std::move(moved);
    areas.runtime_state().push_message("Multi-page PDF imported to nest: " + title + " (" +
                                         std::to_string(source.page_count) + " page(s)).");
  }
  return added;
}

std::vector<std::string> import_files_into_list_or_nest(RuntimeAreas& areas,
                                                        const std::vector<std::string>& paths,
                                                        bool pdf_auto_nest_pages) {
  std::vector<std::string> ids;
  // Each source is finished, its nest included, before the next one's rows are added, which keeps
  // the ids in source order. With the flag on, a.png and a three-page b.pdf give four ids: one
  // loose file, then three nest files.
  for (const ImportSourceEntry& source : expand_import_page_items(paths)) {
    std::vector<std::string> added =
        finish_import_source(areas, source, import_file_specs(areas, source.items), pdf_auto_nest_pages);
    ids.insert(ids.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  }
  return ids;
}

void import_folder(RuntimeAreas& areas, const std::string& folder,
                   const std::vector<std::string>& images) {
  if (images.empty()) return;
  // Taken before the rows are added, so the time traced at the end covers the whole import and not
  // just the move into the nest.
  const auto start = Clock::now();
  const std::vector<std::string> ids =
      import_files_into_list_or_nest(areas, images, areas.settings().hotfolder_settings().pdf_auto_nest_pages);
  finish_folder_import(areas, folder, images.size(), ids, start);
}

// Runs after any multi-page sources have their own nests, so ids may already name nest files. In
// list mode those nests stay as they are; otherwise the rows are gathered into one nest titled
// after the folder.
void finish_folder_import(RuntimeAreas& areas, const std::string& folder, std::size_t image_count,
                          const std::vector<std::string>& ids, SteadyTime start) {
  if (ids.empty()) return;
  const std::string shown = normalize_path_text(folder);
  if (areas.settings().hotfolder_settings().folder_import_mode == HotFolderImportMode::import_to_list) {
    areas.runtime_state().push_message("Folder imported to list: " + shown + " (" + count_text(ids.size()) +
                                         " file(s)).");
    return;
  }
  // A trailing separator would leave no last name to use as the title: "jobs/summer/" must become
  // "jobs/summer" to give "summer".
  const std::string own = without_trailing_separators(folder);
  (void)move_files_to_nest(areas, ids, title_from_path(own), false, false);
  const std::int64_t ms = elapsed_ms_since(start);
  if (ms >= kSlowFolderMs || image_count >= kLargeImageCount) {
    append_runtime_trace_line("event=folder_import_to_nest ms=" + std::to_string(ms) +
                              " images=" + count_text(image_count) + " added=" + count_text(ids.size()) +
                              " prep_rows=" + count_text(areas.preparation().size()) +
                              " folder=" + file_name_utf8(own));
  }
  areas.runtime_state().push_message("Folder imported to nest: " + shown + " (" + count_text(ids.size()) +
                                       " file(s)).");
}

// Works from the archive path alone and touches none of the runtime's areas. A failure comes back
// in the result's error text, which report_zip_extraction shows to the operator.
ExtractedZipImport extract_zip_for_import(const std::string& archive) {
  const auto start = Clock::now();
  ExtractedZipImport zip;
  try {
    zip.result = extract_zip_to_managed_cache(archive, make_source_cache_key(archive));
  } catch (const std::exception& error) {
    // The listing of the extracted folder may throw; that is a failed import, not a crash.
    zip.result = ManagedZipImportResult{};
    zip.result.error = error.what();
  }
  // Set after the try block, so a failed extraction is timed too.
  zip.extract_ms = elapsed_ms_since(start);
  return zip;
}

void import_zip_archive(RuntimeAreas& areas, const std::string& archive) {
  if (archive.empty()) return;
  const auto start = Clock::now();
  const ExtractedZipImport zip = extract_zip_for_import(archive);
  // On false the operator has already been told why, so there is nothing more to report here.
  if (!report_zip_extraction(areas, archive, zip)) return;
  const std::vector<std::string> ids = import_files_into_list_or_nest(
      areas, zip.result.images, areas.settings().hotfolder_settings().pdf_auto_nest_pages);
  finish_zip_import(areas, archive, zip, ids, start);
}

bool report_zip_extraction(RuntimeAreas& areas, const std::string& archive,
                           const ExtractedZipImport& zip) {
  const ManagedZipImportResult& extracted = zip.result;
  // Traced before the outcome is judged, so a slow extraction that failed leaves a line as well,
  // with ok=0.
  if (zip.extract_ms >= kSlowFolderMs || extracted.images.size() >= kLargeImageCount) {
    append_runtime_trace_line("event=zip_extract ms=" + std::to_string(zip.extract_ms) +
                              " ok=" + (extracted.ok ? "1" : "0") + " images=" + count_text(extracted.images.size()) +
                              " zip=" + file_name_utf8(archive));
  }
  const std::string shown = normalize_path_text(archive);
  if (!extracted.ok) {
    areas.runtime_state().push_message("ZIP import failed: " + shown +
                                         (extracted.error.empty() ? std::string() : " (" + extracted.error + ")"));
    return false;
  }
  // An archive can extract well and still hold nothing to import; naming the entries left out
  // tells the operator why.
  if (extracted.images.empty()) {
    areas.runtime_state().push_message("ZIP import has no supported images: " + shown + zip_left_out_text(extracted));
    return false;
  }
  return true;
}

// The ZIP counterpart of finish_folder_import: list mode just reports, otherwise the rows go into
// one nest titled after the archive, "jobs/flags.zip" giving "flags". Both messages end with the
// entries left out.
void finish_zip_import(RuntimeAreas& areas, const std::string& archive, const ExtractedZipImport& zip,
                       const std::vector<std::string>& ids, SteadyTime start) {
  if (ids.empty()) return;
  const ManagedZipImportResult& extracted = zip.result;
  const std::string shown = normalize_path_text(archive);
  const std::string left_out = zip_left_out_text(extracted);
  if (areas.settings().hotfolder_settings().archive_import_mode == HotFolderImportMode::import_to_list) {
    areas.runtime_state().push_message("ZIP imported to list: " + shown + " (" + count_text(ids.size()) +
                                         " file(s))." + left_out);
    return;
  }
  (void)move_files_to_nest(areas, ids, title_from_path(archive), false, false);
  // Counts from the caller's start, which import_zip_archive takes before extracting, so there the
  // figure includes the extraction time.
  const std::int64_t ms = elapsed_ms_since(start);
  if (ms >= kSlowFolderMs || extracted.images.size() >= kLargeImageCount) {
    append_runtime_trace_line("event=zip_import_to_nest ms=" + std::to_string(ms) +
                              " images=" + count_text(extracted.images.size()) + " added=" + count_text(ids.size()) +
                              " prep_rows=" + count_text(areas.preparation().size()) +
                              " zip=" + file_name_utf8(archive));
  }
  areas.runtime_state().push_message("ZIP imported to nest: " + shown + " (" + count_text(ids.size()) + " file(s))." +
                                       left_out);
}

}  // namespace qor::gui::runtime
