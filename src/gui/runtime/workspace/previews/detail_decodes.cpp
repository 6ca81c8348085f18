/*
 * Holds one decode slot per row in a map by row id: start files it, take_finished hands over the
 * arrived ones, rename_row moves it.
 */
#include "gui/runtime/workspace/previews/detail_decodes.h"

#include <utility>

namespace qor::gui::runtime {

const DetailPreviewTaskSlot* DetailDecodes::find(const std::string& row_id) const {
  const auto it = slots_.find(row_id);
  return it == slots_.end() ? nullptr : &it->second;
}

void DetailDecodes::start(DetailPreviewTaskSlot slot) {
  // Copied out first because the slot itself is moved in the next call.
  std::string row_id = slot.row_id;
  slots_.insert_or_assign(std::move(row_id), std::move(slot));
}

std::vector<DetailPreviewTaskSlot> DetailDecodes::take_finished() {
  std::vector<DetailPreviewTaskSlot> finished;
  for (auto& [row_id, slot] : take_arrived_slots(slots_, &DetailPreviewTaskSlot::result)) {
    finished.push_back(std::move(slot));
  }
  return finished;
}

void DetailDecodes::rename_row(const std::string& from, const std::string& to) {
  auto node = slots_.extract(from);
  if (node.empty()) return;
  // take_finished returns slots without their map keys, so this field must follow the rename.
  node.mapped().row_id = to;
  slots_.insert_or_assign(to, std::move(node.mapped()));
}

}  // namespace qor::gui::runtime
