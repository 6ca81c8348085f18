// Lookups over the RIP output list and its records.

#include "gui/runtime/product_runtime_service.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace qor::gui::runtime {

qtui::QueueRow* ProductQtRuntimeService::find_rip_output_record(const std::string& id) {
  auto& rows = runtime_state.ready_output_rows;
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const qtui::QueueRow& row) { return row.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

std::vector<std::string> ProductQtRuntimeService::collect_rip_output_paths(const std::vector<std::string>& ids) const {
  const std::set<std::string> named(ids.begin(), ids.end());
  std::set<std::string> taken_ids;
  std::unordered_set<std::string> taken_paths;
  std::vector<std::string> paths;
  for (const auto& id : ids) {
    if (id.empty() || !taken_ids.insert(id).second) continue;
    const auto record = rip_outputs.find(id);
    if (record == rip_outputs.end()) continue;
    const auto& parent = record->second.record_parent_id;
    if (!parent.empty() && named.count(parent) != 0 && rip_outputs.count(parent) != 0) continue;
    for (const auto& path : record->second.output_paths) {
      if (!path.empty() && taken_paths.insert(path).second) paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace qor::gui::runtime
