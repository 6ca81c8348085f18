// What the previews do when rows left the list or RIP jobs ended, told once
// per poll through the state hub's change record.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"

#include <algorithm>

namespace qor::gui::runtime {

void answer_rows_gone(RuntimeAreas& areas, const std::set<std::string>& removed,
                      const std::set<std::string>& ripped) {
  WorkspacePreviews& previews = areas.workspace();
  if (!removed.empty()) {
    // Both caches are keyed by preview keys, not row ids.
    previews.images().detail().clear();
    previews.images().processed().clear();
  }
  const auto went = [&](const std::string& id) { return !id.empty() && removed.count(id) != 0; };
  const NestingPreviewQueue& nesting = previews.nesting();
  const bool building_gone = (nesting.progress_shown() && went(nesting.progress_row_id())) ||
                             went(nesting.deferred_row_id()) ||
                             (nesting.waiting().has_value() && went(nesting.waiting()->row_id));
  // A job whose row left the list printed it; a failed or cancelled one's row stays.
  const bool printed = std::any_of(ripped.begin(), ripped.end(), [&](const std::string& id) {
    return find_preparation_row(areas, id) == nullptr;
  });
  if (!building_gone && !went(previews.shown_row_id()) && !printed) return;
  if (!areas.runtime_state().selected_output_ids.empty()) {
    if (building_gone) previews.nesting().supersede();
    return;
  }
  rebuild_preview_from_selection(areas);
}

}  // namespace qor::gui::runtime
