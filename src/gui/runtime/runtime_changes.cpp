/*
 * Collects change kinds with their ids in a map and hands the whole map over by swapping it with
 * an empty one.
 */
#include "gui/runtime/runtime_changes.h"

#include <utility>

namespace qor::gui::runtime {

const std::set<std::string>& RuntimeChanges::Taken::ids(RuntimeChange kind) const {
  static const std::set<std::string> none;
  const auto it = changes_.find(kind);
  return it == changes_.end() ? none : it->second;
}

void RuntimeChanges::note(RuntimeChange kind, const std::string& id) {
  // Indexing creates the kind's entry even when the id is empty, so has() still reports it.
  auto& ids = noted_.changes_[kind];
  if (!id.empty()) ids.insert(id);
}

void RuntimeChanges::note(RuntimeChange kind, const std::set<std::string>& ids) {
  auto& kept = noted_.changes_[kind];
  for (const auto& id : ids) {
    if (!id.empty()) kept.insert(id);
  }
}

RuntimeChanges::Taken RuntimeChanges::take() {
  Taken taken;
  std::swap(taken, noted_);
  return taken;
}

}  // namespace qor::gui::runtime
