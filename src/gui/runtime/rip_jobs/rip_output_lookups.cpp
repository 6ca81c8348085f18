// Lookups over the RIP output list and its records.

#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_areas.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace qor::gui::runtime {

std::vector<std::string> collect_rip_output_rows_for_send(const RuntimeAreas& areas,
                                                          const std::vector<std::string>& ids) {
  std::set<std::string> groups;
  for (const auto& id : ids) {
    const auto record = areas.rip_outputs().records().find(id);
    if (!id.empty() && record != areas.rip_outputs().records().end() &&
        record->second.record_kind == "rip_output_group") {
      groups.insert(id);
    }
  }
  std::set<std::string> taken;
  std::vector<std::string> result;
  for (const auto& id : ids) {
    if (id.empty() || taken.count(id) != 0) continue;
    const auto record = areas.rip_outputs().records().find(id);
    if (record == areas.rip_outputs().records().end()) continue;
    const auto& parent = record->second.record_parent_id;
    if (!parent.empty() && groups.count(parent) != 0) continue;
    taken.insert(id);
    result.push_back(id);
  }
  return result;
}

std::vector<std::string> collect_rip_output_paths(const RuntimeAreas& areas,
                                                  const std::vector<std::string>& ids) {
  std::unordered_set<std::string> taken;
  std::vector<std::string> paths;
  for (const auto& id : collect_rip_output_rows_for_send(areas, ids)) {
    for (const auto& path : areas.rip_outputs().records().at(id).output_paths) {
      if (!path.empty() && taken.insert(path).second) paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace qor::gui::runtime
