#pragma once

// The modal file choosers as the runtime asks for them, without a UI toolkit:
// the program installs its own (the Qt ones, gui/common/file_dialogs.h) at
// start. Titles, filters and default names are UTF-16 constants, paths UTF-8;
// a filter specification is a run of NUL-ended strings in pairs of a
// description and its patterns, ended by an empty string. Each chooser clears
// its output first and answers true only when it hands back a path; without
// installed choosers none shows anything.

#include "gui/platform/native_window_handle.h"

#include <string>
#include <vector>

namespace qor::gui {

using qtui::NativeWindowHandle;

class FileChoosers {
 public:
  virtual ~FileChoosers() = default;
  virtual bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                             std::string& folder) = 0;
  virtual bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                                std::string& path) = 0;
  virtual bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                                 std::vector<std::string>& paths) = 0;
  virtual bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                                const char16_t* default_suffix, const char16_t* default_name,
                                std::string& path) = 0;
};

// Makes `choosers` the process's (the caller keeps them alive until exit);
// null removes them.
void set_file_choosers(FileChoosers* choosers);

bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                   std::string& folder);
bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters, std::string& path);
bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                       std::vector<std::string>& paths);
bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const char16_t* filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path);

}  // namespace qor::gui
