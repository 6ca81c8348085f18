#pragma once

// The imports over the runtime's areas: dropped or chosen paths sorted into
// direct files, ZIP archives and folders, the import commands' choosers, the
// path imports in flight that the snapshot poll finishes, and the preview
// data a new row asks for. Rows are appended in import order; a folder or
// archive goes into one new nest, or stays loose, as the hot-folder
// settings' import modes say, and reports in the message ring. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/workspace/imports.h"
#include "gui/runtime/workspace/path_import_jobs.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

// Sorts dropped or chosen paths into direct files, ZIP archives and folders
// (scanned for images), hands each group to its importer and selects the
// new direct rows (path_import.cpp).
qtui::CommandResult import_paths(RuntimeAreas& areas, std::vector<std::string> paths,
                                 const qtui::UiWindowContext& context);

// The imports themselves (workspace/imports.cpp, workspace/import_dialogs.cpp).
// The add_files, add_folder and add_archive commands: their choosers, then the path import.
qtui::CommandResult add_files_with_dialog(RuntimeAreas& areas, qtui::MainWindowCommand command,
                                          const qtui::UiWindowContext& context);
// One row per page of each path; with the flag a multi-page source goes
// into a new nest of its own. Answers the ids the new rows have, in order.
std::vector<std::string> import_files_into_list_or_nest(RuntimeAreas& areas,
                                                        const std::vector<std::string>& paths,
                                                        bool pdf_auto_nest_pages);
// One file row per spec with a path, each asking for its preview data.
std::vector<std::string> import_file_specs(RuntimeAreas& areas, const std::vector<ImportSpec>& specs);
void import_folder(RuntimeAreas& areas, const std::string& folder, const std::vector<std::string>& images);
// Extracted once into the managed import cache, then imported like a folder.
void import_zip_archive(RuntimeAreas& areas, const std::string& archive);
// The steps after the rows of an import are in, shared by the direct
// import and the batches of a path import in flight: a multi-page source's
// own nest (answers the ids its rows then have), a folder's and an
// archive's nest or list message, and the report of an extraction (true
// when it gave images to import).
std::vector<std::string> finish_import_source(RuntimeAreas& areas, const ImportSourceEntry& source,
                                              std::vector<std::string> added, bool pdf_auto_nest_pages);
void finish_folder_import(RuntimeAreas& areas, const std::string& folder, std::size_t image_count,
                          const std::vector<std::string>& ids, SteadyTime start);
bool report_zip_extraction(RuntimeAreas& areas, const std::string& archive, const ExtractedZipImport& zip);
void finish_zip_import(RuntimeAreas& areas, const std::string& archive, const ExtractedZipImport& zip,
                       const std::vector<std::string>& ids, SteadyTime start);
// The snapshot poll's share of the path imports in flight (path_import.cpp):
// at most kPathImportRowsPerPoll new rows, oldest import first.
void apply_path_imports(RuntimeAreas& areas);
// One new direct row becomes the selection unless a nest is current; more
// leave the selection as it was. The preview follows the selection either way.
void select_new_direct_rows(RuntimeAreas& areas, const std::vector<std::string>& ids);
// A new or restored file row asks the file-preview queue for its metadata,
// or, with valid metadata, for a thumbnail while the list is short (under
// 25 rows) or the row is in the selected nest.
void request_new_row_preview_data(RuntimeAreas& areas, const qtui::PreparationRow& row);

}  // namespace qor::gui::runtime
