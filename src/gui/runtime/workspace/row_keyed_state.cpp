#include "gui/runtime/workspace/row_keyed_state.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"

namespace qor::gui::runtime {
namespace {

using Service = RuntimeAreas;
using Step = RowStoreStep;

std::vector<RowKeyedState> make_row_keyed_state() {
  return {
      // Running preview work finishes under the id it was started for; its
      // completion finds no row after a removal and is dropped.
      // The file previews, waiting and running, follow the row together.
      {"file_previews", Step::move, Step::move, Step::keep,
       [](Service& s, const std::string& from, const std::string& to) {
         s.workspace().file_previews().rename_row(from, to);
       },
       [](Service&, const std::string&) {},
       [](Service& s, const std::unordered_map<std::string, std::string>& moves) {
         s.workspace().file_previews().rename_rows(moves);
       }},
      {"pending_preview_decodes", Step::move, Step::move, Step::keep,
       [](Service& s, const std::string& from, const std::string& to) {
         s.workspace().detail_decodes().rename_row(from, to);
       },
       [](Service&, const std::string&) {}},
      // The AI-upscaled images, kept under their row ids.
      {"preview_cache", Step::move, Step::move, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         s.workspace().images().rename_upscaled(from, to);
       },
       [](Service& s, const std::string& id) { s.workspace().images().drop_upscaled(id); }},
      // A state and its running upscale follow the row together, so that the
      // completion reaches the row under its new id. On removal a task that
      // still runs is asked to stop and stays until its completion is collected.
      {"ai_upscale_previews", Step::move, Step::move, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         s.workspace().ai_upscales().rename_row(from, to);
       },
       [](Service& s, const std::string& id) { s.workspace().ai_upscales().drop_row(id); }},
      {"single_preview_row_id", Step::move, Step::keep, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         s.workspace().single_row().rename_row(from, to);
       },
       [](Service& s, const std::string& id) { s.workspace().single_row().drop_row(id); }},
      {"edit_single_copy_id", Step::move, Step::move, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         if (s.runtime_state().selection_extra_id == from) s.runtime_state().selection_extra_id = to;
       },
       [](Service& s, const std::string& id) {
         if (s.runtime_state().selection_extra_id == id) s.runtime_state().selection_extra_id.clear();
       }},
  };
}

void apply(Service& service, const RowKeyedState& store, Step step, const std::string& from, const std::string& to) {
  if (step == Step::move) store.move(service, from, to);
  if (step == Step::erase) store.erase(service, from);
}

}  // namespace

const std::vector<RowKeyedState>& row_keyed_state() {
  static const std::vector<RowKeyedState> stores = make_row_keyed_state();
  return stores;
}

void change_row_store_ids(RuntimeAreas& areas, RowIdChange change, const std::string& from,
                          const std::string& to) {
  if (from.empty() || to.empty() || from == to) return;
  areas.row_stores().change_id(change, from, to);
  for (const auto& store : row_keyed_state()) {
    apply(areas, store, change == RowIdChange::enter_nest ? store.on_enter_nest : store.on_leave_nest, from, to);
  }
}

void change_row_store_ids(RuntimeAreas& areas, RowIdChange change,
                          const std::unordered_map<std::string, std::string>& moves) {
  areas.row_stores().change_ids(change, moves);
  for (const auto& store : row_keyed_state()) {
    const Step step = change == RowIdChange::enter_nest ? store.on_enter_nest : store.on_leave_nest;
    if (step == Step::move && store.move_many != nullptr) {
      store.move_many(areas, moves);
      continue;
    }
    for (const auto& [from, to] : moves) {
      if (!from.empty() && !to.empty() && from != to) apply(areas, store, step, from, to);
    }
  }
}

void erase_row_stores(RuntimeAreas& areas, const std::string& id) {
  areas.row_stores().erase_row(id);
  for (const auto& store : row_keyed_state()) apply(areas, store, store.on_remove, id, id);
}

}  // namespace qor::gui::runtime
