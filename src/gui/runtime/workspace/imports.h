#pragma once

// Rows made from imported files: one row per page of a source, named after
// the file, and the names given to nests made from a folder, an archive or a
// multi-page file. Free functions; the import itself is in
// import_operations.h.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/runtime_folders.h"

#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

// One importable page of a source file, as expand_import_page_items makes it.
using ImportSpec = ImportPageItem;

// A new "file" row for the import item, numbered by the service's row numbers
// (which grows by one): titled by the item's name (else the file name),
// "Loading..." until its metadata arrives, in the default nest mode (else
// "box"), with the copies that a marker in the title names (1 to 999), else 1.
qtui::PreparationRow preview_row_from_import_spec(RuntimeAreas& areas, const ImportSpec& spec);

// The file-name part of the path; "Untitled" for an empty path. When the
// path library finds no name, the text after the last "/" or "\" (the whole
// path without either).
std::string file_name_or_untitled(const std::string& path);

// The name of a nest made from the path: its stem, else its file name cut
// before the last ".".
std::string title_from_path(const std::string& path);

}  // namespace qor::gui::runtime
