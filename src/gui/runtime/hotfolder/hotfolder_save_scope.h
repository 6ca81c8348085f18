#pragma once

// Holds the hot-folder file saves of one poll (or one start-up step) back
// until it closes, so each file is written at most once, after all changes.

#include "gui/runtime/product_runtime_service.h"

namespace qor::gui::runtime {

class HotFolderSaveScope {
 public:
  explicit HotFolderSaveScope(ProductQtRuntimeService& service) : service_(service) {
    ++service_.hotfolder_saves.depth;
  }
  // Without close() (an exception on the way) nothing is written here; the
  // marks stay, so the next save writes the files.
  ~HotFolderSaveScope() {
    if (open_) --service_.hotfolder_saves.depth;
  }
  HotFolderSaveScope(const HotFolderSaveScope&) = delete;
  HotFolderSaveScope& operator=(const HotFolderSaveScope&) = delete;

  void close() {
    if (!open_) return;
    open_ = false;
    auto& saves = service_.hotfolder_saves;
    if (--saves.depth > 0) return;
    if (saves.history_dirty) {
      saves.history_dirty = false;
      service_.save_hotfolder_history();
    }
    if (saves.state_dirty) {
      saves.state_dirty = false;
      service_.save_hotfolder_runtime_state();
    }
  }

 private:
  ProductQtRuntimeService& service_;
  bool open_ = true;
};

}  // namespace qor::gui::runtime
