#pragma once

// Modal choosers for a folder, one or several files to open, and a file to
// save. Callers know their window only by its native handle, carry titles and
// default names as UTF-16 constants, name the kinds of files a chooser lists
// (gui/platform/file_chooser_seam.h) and work with UTF-8 paths. Each chooser
// clears its output first, shows nothing without a QApplication, and answers
// true only when it hands back a path.

#include "gui/common/dialog_helpers.h"
#include "gui/platform/file_chooser_seam.h"
#include "gui/text/ui_language.h"

#include <QString>

#include <string>
#include <vector>

namespace qor::qtui {

// A kind's English description (the language files' source text) and its
// patterns in Qt's space-separated form.
struct FileFilterSource {
  const char* description;
  const char* patterns;
};
FileFilterSource file_filter_source(gui::FileFilterKind kind);

// The Qt name-filter text of a chooser's kinds in `language`: "Description
// (patterns)" per kind, the description worded by the catalogue, joined by
// ";;"; the all-files entry alone when there is none. The choosers use the
// language of qt_translations_language(), for their titles too.
QString file_dialog_filters(const gui::FileFilters& filters, UiLanguage language);

// The suffix trimmed and without leading dots ("  ..png " -> "png").
std::string normalize_default_suffix(const char16_t* suffix);

// The path a save answer becomes: a folder gets the trimmed default name (or
// "untitled"), and a name without a suffix of its own gets `suffix`.
std::string complete_save_path(const std::string& path, const std::string& suffix,
                               const std::string& default_name);

bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                   std::string& folder);
bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                      std::string& path);
bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                       std::vector<std::string>& paths);
bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path);

}  // namespace qor::qtui
