// Row lookups, plain results and the preparation selection of the service.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <algorithm>
#include <utility>

namespace qor::gui::runtime {

// Null for an unknown id; the lookups below test for that before they read the row.
const qtui::PreparationRow* find_preparation_row(const RuntimeAreas& areas, const std::string& id) {
  return areas.preparation().find(id);
}

std::string row_title_by_id(const RuntimeAreas& areas, const std::string& id) {
  const auto* row = find_preparation_row(areas, id);
  return row == nullptr ? std::string() : row->title;
}

// An unknown id gives the default state with `exists` not set, so callers must test that field
// before they trust the others.
ProductGuiPreparationRowState preparation_row_state(const RuntimeAreas& areas, const std::string& id) {
  ProductGuiPreparationRowState state;
  const auto* row = find_preparation_row(areas, id);
  if (row == nullptr) return state;
  state.exists = true;
  // A row of any other kind counts as a file.
  const auto kind = row->row_kind();
  state.row_kind =
      static_cast<std::int32_t>(kind == qtui::PreparationRowKind::other ? qtui::PreparationRowKind::file : kind);
  // Anything below 2 counts as one copy: 0 and -3 both give 1, while 5 stays 5.
  state.copies = row->quantity >= 2 ? row->quantity : 1;
  state.single_copy_available = row->single_copy_edit_available;
  return state;
}

// The row's own id is tried first. Just a nest file has a second chance, under the id that
// `nestfile_id_for_row` makes from the row and its parent; other kinds end with null.
const RuntimeFilePreviewMeta* find_row_file_meta(const RuntimeAreas& areas,
                                                 const qtui::PreparationRow& row) {
  if (const RuntimeFilePreviewMeta* meta = areas.row_stores().file_meta(row.id)) return meta;
  if (row.row_kind() != qtui::PreparationRowKind::nest_file) return nullptr;
  return areas.row_stores().file_meta(nestfile_id_for_row(row, row.parent_id));
}

// False for a missing row, for a row without metadata, for metadata marked invalid and for a file
// with extra channels.
bool row_has_valid_metadata(const RuntimeAreas& areas, const std::string& id) {
  const auto* row = find_preparation_row(areas, id);
  if (row == nullptr) return false;
  const auto* meta = find_row_file_meta(areas, *row);
  return meta != nullptr && meta->valid && !meta->has_extra_channels;
}

qtui::CommandResult ok_result(const RuntimeAreas&, std::string key) {
  qtui::CommandResult result;
  result.key = std::move(key);
  return result;
}

qtui::CommandResult ok_result_and_notify(const RuntimeAreas& areas, std::string key) {
  qtui::notify_main_window_changed();
  return ok_result(areas, std::move(key));
}

// The order matters: the preview is rebuilt from the selection held in the state, so the state is
// set first, and the redraw is asked for last. The final argument tells whether the request itself
// was empty, which is not the same as a request whose ids resolved to no row.
qtui::CommandResult set_preparation_selection(RuntimeAreas& areas, const std::vector<std::string>& ids) {
  auto selection = apply_selection_ids(areas.preparation().rows(), ids);
  areas.runtime_state().set_preparation_selection(std::move(selection.ids), std::move(selection.nest_id),
                                                    std::move(selection.nest_file_id), ids.empty());
  areas.runtime_state().clear_output_selection();
  rebuild_preview_from_selection(areas);
  return ok_result_and_notify(areas, "product_gui_runtime.selection");
}

// Sets the state alone. Unlike `set_preparation_selection` it neither rebuilds the preview nor
// asks for a redraw, so a caller that needs those has to do them itself.
void select_single_preparation_row(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  std::string nest_id = row.row_kind() == qtui::PreparationRowKind::nest ? row.id : std::string();
  std::string nest_file_id = row.row_kind() == qtui::PreparationRowKind::nest_file ? row.id : std::string();
  areas.runtime_state().set_preparation_selection({row.id}, std::move(nest_id), std::move(nest_file_id), false);
  areas.runtime_state().clear_output_selection();
}

}  // namespace qor::gui::runtime
