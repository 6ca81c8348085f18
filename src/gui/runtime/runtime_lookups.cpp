// Row lookups, plain results and the preparation selection of the service.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/previews/preview_operations.h"

#include <algorithm>
#include <utility>

namespace qor::gui::runtime {

const qtui::PreparationRow* ProductQtRuntimeService::find_preparation_row(const std::string& id) const {
  return preparation_.find(id);
}

std::string ProductQtRuntimeService::row_title_by_id(const std::string& id) const {
  const auto* row = find_preparation_row(id);
  return row == nullptr ? std::string() : row->title;
}

ProductGuiPreparationRowState ProductQtRuntimeService::preparation_row_state(const std::string& id) const {
  ProductGuiPreparationRowState state;
  const auto* row = find_preparation_row(id);
  if (row == nullptr) return state;
  state.exists = true;
  state.row_kind = row->kind == "nest" ? 3 : row->kind == "nest_file" ? 2 : 1;
  state.copies = row->quantity >= 2 ? row->quantity : 1;
  state.single_copy_available = row->single_copy_edit_available;
  return state;
}

const RuntimeFilePreviewMeta* ProductQtRuntimeService::find_row_file_meta(const qtui::PreparationRow& row) const {
  if (const RuntimeFilePreviewMeta* meta = row_stores_.file_meta(row.id)) return meta;
  if (row.kind != "nest_file") return nullptr;
  return row_stores_.file_meta(nestfile_id_for_row(row, row.parent_id));
}

bool ProductQtRuntimeService::row_has_valid_metadata(const std::string& id) const {
  const auto* row = find_preparation_row(id);
  if (row == nullptr) return false;
  const auto* meta = find_row_file_meta(*row);
  return meta != nullptr && meta->valid && !meta->has_extra_channels;
}

qtui::CommandResult ok_result(const ProductQtRuntimeService&, std::string key) {
  qtui::CommandResult result;
  result.key = std::move(key);
  return result;
}

qtui::CommandResult ok_result_and_notify(const ProductQtRuntimeService& service, std::string key) {
  qtui::notify_main_window_changed();
  return ok_result(service, std::move(key));
}

qtui::CommandResult ProductQtRuntimeService::set_preparation_selection(const std::vector<std::string>& ids) {
  auto selection = apply_selection_ids(preparation_.rows(), ids);
  runtime_state_.set_preparation_selection(std::move(selection.ids), std::move(selection.nest_id),
                                          std::move(selection.nest_file_id), ids.empty());
  runtime_state_.clear_output_selection();
  rebuild_preview_from_selection(*this);
  return ok_result_and_notify(*this, "product_gui_runtime.selection");
}

void ProductQtRuntimeService::select_single_preparation_row(const qtui::PreparationRow& row) {
  std::string nest_id = row.kind == "nest" ? row.id : std::string();
  std::string nest_file_id = row.kind == "nest_file" ? row.id : std::string();
  runtime_state_.set_preparation_selection({row.id}, std::move(nest_id), std::move(nest_file_id), false);
  runtime_state_.clear_output_selection();
}

}  // namespace qor::gui::runtime
