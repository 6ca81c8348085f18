#pragma once

// Modal choosers for a folder, one or several files to open, and a file to
// save. Callers know their window only by its native handle, carry titles,
// filters and default names as UTF-16 constants and work with UTF-8 paths.
// Each chooser clears its output first, shows nothing without a QApplication,
// and answers true only when it hands back a path.
//
// A filter specification is a run of NUL-ended UTF-16 strings in pairs of a
// description and its patterns ("*.prt;*.prn"), ended by an empty string.

#include "gui/common/dialog_helpers.h"

#include <QString>

#include <string>
#include <vector>

namespace qor::qtui {

// The Qt name-filter text of a specification: "Description (patterns)" per
// usable pair, the pair's ";"-separated patterns in Qt's space-separated form
// (a description's own "(...)" gives way to them), joined by ";;";
// "All Files (*.*)" when there is none. Each entry (or else its description)
// is worded in the language of qt_translations_language() where the language
// files word it, and so is each chooser's title; the patterns stay as given.
QString file_dialog_filters(const char16_t* filters);

// The suffix trimmed and without leading dots ("  ..png " -> "png").
std::string normalize_default_suffix(const char16_t* suffix);

// The path a save answer becomes: a folder gets the trimmed default name (or
// "untitled"), and a name without a suffix of its own gets `suffix`.
std::string complete_save_path(const std::string& path, const std::string& suffix,
                               const std::string& default_name);

bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                   std::string& folder);
bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters, std::string& path);
bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                       std::vector<std::string>& paths);
bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path);

}  // namespace qor::qtui
