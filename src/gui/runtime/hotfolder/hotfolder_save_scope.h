#pragma once

// Holds the hot-folder file saves of one poll (or one start-up step) back
// until it closes, so each file is written at most once, after all changes.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/runtime_areas.h"

namespace qor::gui::runtime {

class HotFolderSaveScope {
 public:
  explicit HotFolderSaveScope(RuntimeAreas& areas) : areas_(areas) {
    areas_.hotfolder().open_save_batch();
  }
  // Without close() (an exception on the way) nothing is written here; the
  // marks stay, so the next save writes the files.
  ~HotFolderSaveScope() {
    if (open_) areas_.hotfolder().abandon_save_batch();
  }
  HotFolderSaveScope(const HotFolderSaveScope&) = delete;
  HotFolderSaveScope& operator=(const HotFolderSaveScope&) = delete;

  void close() {
    if (!open_) return;
    open_ = false;
    const HotFolderRuntime::HeldSaves held = areas_.hotfolder().close_save_batch();
    if (held.history) save_hotfolder_history(areas_);
    if (held.state) save_hotfolder_runtime_state(areas_);
  }

 private:
  RuntimeAreas& areas_;
  bool open_ = true;
};

}  // namespace qor::gui::runtime
