/*
 * Holds the process's file choosers behind one atomic pointer and forwards each request to them.
 * The free functions empty their output, read the pointer and call through it; while it is null
 * they answer false and the output stays empty. The pointer is not owned here.
 */
#include "gui/platform/file_chooser_seam.h"

#include <atomic>

namespace qor::gui {
namespace {

std::atomic<FileChoosers*>& choosers_slot() {
  static std::atomic<FileChoosers*> choosers{nullptr};
  return choosers;
}

// Acquire pairs with the release in set_file_choosers: a thread that sees the pointer also sees
// the object as it was built before.
FileChoosers* installed() { return choosers_slot().load(std::memory_order_acquire); }

}  // namespace

void set_file_choosers(FileChoosers* choosers) { choosers_slot().store(choosers, std::memory_order_release); }

bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                   std::string& folder) {
  folder.clear();
  // Loaded once into a local: a second load after the null check could find the slot emptied
  // meanwhile.
  FileChoosers* choosers = installed();
  return choosers != nullptr && choosers->choose_folder(parent, title, initial_folder, folder);
}

bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                      std::string& path) {
  path.clear();
  FileChoosers* choosers = installed();
  return choosers != nullptr && choosers->choose_open_file(parent, title, filters, path);
}

bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                       std::vector<std::string>& paths) {
  paths.clear();
  FileChoosers* choosers = installed();
  return choosers != nullptr && choosers->choose_open_files(parent, title, filters, paths);
}

bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const FileFilters& filters,
                      const char16_t* default_suffix, const char16_t* default_name, std::string& path) {
  path.clear();
  FileChoosers* choosers = installed();
  return choosers != nullptr &&
         choosers->choose_save_file(parent, title, filters, default_suffix, default_name, path);
}

}  // namespace qor::gui
