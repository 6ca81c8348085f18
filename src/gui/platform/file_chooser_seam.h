#pragma once

// The modal file choosers as the runtime asks for them, without a UI toolkit:
// the program installs its own (the Qt ones, gui/common/file_dialogs.h) at
// start. Titles and default names are UTF-16 constants, paths UTF-8. A
// chooser's filters are the kinds of files it lists, in order; the window
// words each in the operator's language. Each chooser clears its output first
// and answers true only when it hands back a path; without installed
// choosers none shows anything.

#include "gui/platform/native_window_handle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui {

using qtui::NativeWindowHandle;

enum class FileFilterKind : std::uint8_t {
  image_or_archive_files,  // everything the import reads, ZIP archives too
  image_files,             // the artwork formats without archives
  photoshop_files,
  pdf_files,
  zip_archives,
  supported_files,  // the measurement wizard's chart and scan files
  print_files,
  png_files,
  color_config,
  linearization,
  text_files,
  json_files,
  images,  // the raster formats a logo may come in
  icc_profiles,
  measurement_files,
  xrite_linearization,
  colorant_cgats,
  all_files,
};
inline constexpr int kFileFilterKindCount = static_cast<int>(FileFilterKind::all_files) + 1;

// None lists all files.
using FileFilters = std::vector<FileFilterKind>;

class FileChoosers {
 public:
  virtual ~FileChoosers() = default;
  virtual bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                             std::string& folder) = 0;
  virtual bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                                std::string& path) = 0;
  virtual bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                                 std::vector<std::string>& paths) = 0;
  virtual bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                                const char16_t* default_suffix, const char16_t* default_name,
                                std::string& path) = 0;
};

// Makes `choosers` the process's (the caller keeps them alive until exit);
// null removes them.
void set_file_choosers(FileChoosers* choosers);

bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                   std::string& folder);
bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                      std::string& path);
bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                       std::vector<std::string>& paths);
bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path);

}  // namespace qor::gui
