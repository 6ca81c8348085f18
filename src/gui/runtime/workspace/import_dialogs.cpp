// The three import commands of the main window: each opens its file or
// folder chooser over the window and hands what was chosen to the path import.

#include "gui/runtime/workspace/import_operations.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "imaging/zip/zip_archive.h"

#include "gui/platform/file_chooser_seam.h"

#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace {

const gui::FileFilters kAddFilesFilters = {
    gui::FileFilterKind::image_or_archive_files, gui::FileFilterKind::image_files,
    gui::FileFilterKind::photoshop_files,        gui::FileFilterKind::pdf_files,
    gui::FileFilterKind::zip_archives,           gui::FileFilterKind::all_files};
// The all-files choice lets the operator pick something other than an archive, so add_archive
// checks the chosen paths again.
const gui::FileFilters kAddArchiveFilters = {gui::FileFilterKind::zip_archives, gui::FileFilterKind::all_files};

}  // namespace

qtui::CommandResult add_files_with_dialog(RuntimeAreas& areas, qtui::MainWindowCommand command,
                                          const qtui::UiWindowContext& context) {
  using qtui::MainWindowCommand;
  // In each import command a closed chooser returns a cancelled result before import_paths is
  // called, so the list stays as it was.
  switch (command) {
    case MainWindowCommand::add_files: {
      std::vector<std::string> paths;
      if (!gui::choose_open_files(context.native_window, u"Add image or archive files", kAddFilesFilters, paths)) {
        return qtui::make_cancelled_command_result("No files selected.", "product_gui_runtime.add_files_cancelled");
      }
      // The choice may mix images, PDFs and archives; import_paths does the sorting.
      return import_paths(areas, std::move(paths), context);
    }
    case MainWindowCommand::add_folder: {
      std::string folder;
      if (!gui::choose_folder(context.native_window, u"Add folder", std::string(), folder)) {
        return qtui::make_cancelled_command_result("No folder selected.", "product_gui_runtime.add_folder_cancelled");
      }
      // The folder goes in as a list of one path, and import_paths scans it for images.
      return import_paths(areas, {std::move(folder)}, context);
    }
    case MainWindowCommand::add_archive: {
      std::vector<std::string> chosen;
      if (!gui::choose_open_files(context.native_window, u"Add archive", kAddArchiveFilters, chosen)) {
        return qtui::make_cancelled_command_result("No archive selected.", "product_gui_runtime.add_archive_cancelled");
      }
      std::vector<std::string> archives;
      // Keeps the order of the choice. If a.zip, b.png and c.zip are chosen and the two archives
      // pass the test, a.zip and c.zip go on and b.png is left out.
      for (auto& path : chosen) {
        if (is_zip_path(path)) archives.push_back(std::move(path));
      }
      // A choice without a single archive ends as a cancelled command instead of starting an
      // import with an empty list.
      if (archives.empty()) {
        return qtui::make_cancelled_command_result("No ZIP archive selected.", "product_gui_runtime.add_archive_no_zip");
      }
      return import_paths(areas, std::move(archives), context);
    }
    default:
      // Reached by a command that is none of the three above; it opens no chooser and reports a
      // failure.
      return failed(areas, "Import command requires Qt UI support.", "product_gui_runtime.import_unavailable");
  }
}

}  // namespace qor::gui::runtime
