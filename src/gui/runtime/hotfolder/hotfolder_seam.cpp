#include "gui/runtime/hotfolder/hotfolder_seam.h"

#include "gui/runtime/not_built.h"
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

void DefaultHotFolderSeam::restore_runtime_hotfolder_state(ProductQtRuntimeService&) {
  note_not_built("restore_runtime_hotfolder_state");
}

void DefaultHotFolderSeam::sync_hotfolder_service_runtime(ProductQtRuntimeService&) {
  note_not_built("sync_hotfolder_service_runtime");
}

void DefaultHotFolderSeam::reconcile_hotfolder_at_startup(ProductQtRuntimeService&) {
  note_not_built("reconcile_hotfolder_at_startup");
}

void DefaultHotFolderSeam::stop_hotfolder_service(ProductQtRuntimeService&) {
  note_not_built("stop_hotfolder_service");
}

void DefaultHotFolderSeam::save_hotfolder_runtime_state(ProductQtRuntimeService&) {
  note_not_built("save_hotfolder_runtime_state");
}

void DefaultHotFolderSeam::save_hotfolder_history(ProductQtRuntimeService& service) {
  if (!save_hotfolder_history_file(service.hotfolder_store.recent_events.events)) {
    service.runtime_state.push_message("[WARN] Cannot persist hotfolder_history.json.");
  }
}

void DefaultHotFolderSeam::poll_hotfolder(ProductQtRuntimeService&) { note_not_built("poll_hotfolder"); }

std::vector<HotFolderSourceBackedRow> DefaultHotFolderSeam::collect_source_backed_rows(ProductQtRuntimeService&) {
  note_not_built("collect_source_backed_rows");
  return {};
}

bool DefaultHotFolderSeam::save_hotfolder_state(ProductQtRuntimeService&, std::string* error) {
  // The caller's message carries the file name, as a failed write would.
  note_not_built("save_hotfolder_state");
  if (error != nullptr) *error = "Cannot save hotfolder_state.json";
  return false;
}

void DefaultHotFolderSeam::finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService&,
                                                                               const std::set<std::string>& row_ids,
                                                                               const std::string&) {
  if (!row_ids.empty()) note_not_built("finalize_runtime_hotfolder_sources_for_removed_rows");
}

#define ZELVO_DEFINE_HOTFOLDER_OPERATION(name)                                   \
  bool DefaultHotFolderSeam::name(ProductQtRuntimeService&, std::string* error) { \
    return not_built_failure(#name, error);                                    \
  }
ZELVO_HOTFOLDER_OPERATOR_OPERATIONS(ZELVO_DEFINE_HOTFOLDER_OPERATION)
#undef ZELVO_DEFINE_HOTFOLDER_OPERATION

bool DefaultHotFolderSeam::execute_hotfolder_operator_action(ProductQtRuntimeService&, std::int32_t,
                                                             std::string* error) {
  return not_built_failure("execute_hotfolder_operator_action", error);
}

void DefaultHotFolderSeam::persist_hotfolder_state_after_rip(ProductQtRuntimeService&, const std::vector<std::string>&,
                                                             const std::string&, bool) {
  note_not_built("persist_hotfolder_state_after_rip");
}

}  // namespace qor::gui::runtime
