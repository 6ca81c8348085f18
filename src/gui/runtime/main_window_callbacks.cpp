/*
 * Moves the window's callback bundle and picks the preparation rows to show. The move constructor
 * hands its work to the move assignment, which names the fields one by one; a field added to the
 * bundle must be added there too, or a move silently drops it. The row filter is separate and
 * keeps no state between calls.
 */
#include "gui/runtime/main_window_callbacks.h"

#include <map>
#include <string_view>
#include <utility>

namespace qor::qtui {
namespace {

// Moves the value out and leaves a default one behind, so a moved-from bundle
// is empty whatever the library's moved-from state of a member is.
template <typename T>
T take(T& value) {
  return std::exchange(value, T{});
}

}  // namespace

MainWindowCallbacks::MainWindowCallbacks(MainWindowCallbacks&& other) noexcept { *this = std::move(other); }

MainWindowCallbacks& MainWindowCallbacks::operator=(MainWindowCallbacks&& other) noexcept {
  if (this == &other) return *this;
  runtime = take(other.runtime);
  // Not through take: a default bool is false, while an empty bundle has auto refresh on.
  auto_refresh = std::exchange(other.auto_refresh, true);
  snapshot = take(other.snapshot);
  ui_language = take(other.ui_language);
  execute_command = take(other.execute_command);
  import_paths = take(other.import_paths);
  context_menu = take(other.context_menu);
  selection_changed = take(other.selection_changed);
  rip_selection = take(other.rip_selection);
  queue_selection_changed = take(other.queue_selection_changed);
  send_to_printer = take(other.send_to_printer);
  reserved = take(other.reserved);
  queue_action = take(other.queue_action);
  preparation_setup = take(other.preparation_setup);
  row_command = take(other.row_command);
  preview_background = take(other.preview_background);
  rows_in_view = take(other.rows_in_view);
  closing = take(other.closing);
  startup_requests = take(other.startup_requests);
  return *this;
}

std::vector<PreparationRow> visible_preparation_rows(const std::vector<PreparationRow>& rows,
                                                     const std::set<std::string>& ripping_row_ids) {
  // The keys and pointers refer into rows, which must stay unchanged while the map is used. When
  // an id occurs twice, the first row is kept.
  std::map<std::string_view, const PreparationRow*> by_id;
  for (const auto& row : rows) by_id.emplace(row.id, &row);
  auto ripping = [&](const std::string& id) { return ripping_row_ids.count(id) != 0; };

  std::vector<PreparationRow> visible;
  for (const auto& row : rows) {
    // A nest N with files A and B shows N, A and B when expanded, N alone when collapsed, and none
    // of them while N is being ripped.
    if (ripping(row.id)) continue;
    if (row.row_kind() == PreparationRowKind::nest_file) {
      if (!row.parent_id.empty() && ripping(row.parent_id)) continue;
      const auto parent = by_id.find(row.parent_id);
      // The missing parent must be tested first, since the other tests read through the iterator.
      if (parent == by_id.end() || parent->second->row_kind() != PreparationRowKind::nest || !parent->second->expanded)
        continue;
    }
    visible.push_back(row);
  }
  return visible;
}

}  // namespace qor::qtui
