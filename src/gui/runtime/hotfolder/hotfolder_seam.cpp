// The default hot-folder seam: the engine's files, and the runtime's
// hot-folder operations, whose bodies live beside this file
// (hotfolder_service_runtime.cpp, hotfolder_poll.cpp,
// hotfolder_source_lifecycle.cpp, hotfolder_dialog_ops.cpp).

#include "gui/runtime/hotfolder/hotfolder_seam.h"

#include "gui/runtime/product_runtime_service.h"
#include "hotfolder/hotfolder_history.h"

namespace qor::gui::runtime {

HotFolderSettings DefaultHotFolderSeam::load_hotfolder_settings(ProductQtRuntimeService&) {
  return qor::load_hotfolder_settings();
}

HotFolderProcessedJournal DefaultHotFolderSeam::load_hotfolder_state(ProductQtRuntimeService&) {
  return qor::load_hotfolder_state();
}

bool DefaultHotFolderSeam::load_hotfolder_history(ProductQtRuntimeService&, std::vector<HotFolderEvent>& events,
                                                  std::size_t max_events, std::string* error) {
  if (qor::load_hotfolder_history(events, max_events)) return true;
  if (error != nullptr) *error = "Cannot load hotfolder_history.json.";
  return false;
}

}  // namespace qor::gui::runtime
