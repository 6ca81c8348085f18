#include "gui/runtime/workspace/row_keyed_state.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"


#include <chrono>
#include <future>
#include <map>

namespace qor::gui::runtime {
namespace {

using Service = RuntimeAreas;
using Step = RowStoreStep;

template <typename Value>
void move_key(std::map<std::string, Value>& map, const std::string& from, const std::string& to) {
  auto node = map.extract(from);
  if (node.empty()) return;
  node.key() = to;
  map.insert_or_assign(to, std::move(node.mapped()));
}

// The same for a map of the workspace's previews, which `Get` reaches.
template <auto Get>
RowKeyedState preview_map_store(const char* name, Step enter, Step leave, Step remove) {
  return {name, enter, leave, remove,
          [](Service& s, const std::string& from, const std::string& to) { move_key(Get(s), from, to); },
          [](Service& s, const std::string& id) { Get(s).erase(id); }};
}

// A running task keeps its row id text in step with its key.
template <auto Get>
RowKeyedState task_store(const char* name) {
  return {name, Step::move, Step::move, Step::keep,
          [](Service& s, const std::string& from, const std::string& to) {
            auto& map = Get(s);
            auto node = map.extract(from);
            if (node.empty()) return;
            node.key() = to;
            node.mapped().row_id = to;
            map.insert_or_assign(to, std::move(node.mapped()));
          },
          [](Service&, const std::string&) {}};
}

bool ready(const std::future<RuntimeAiUpscaleCompletion>& result) {
  return !result.valid() || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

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
      task_store<[](Service& s) -> auto& { return s.workspace().detail_decodes(); }>("pending_preview_decodes"),
      // The AI-upscaled images, kept under their row ids.
      {"preview_cache", Step::move, Step::move, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         s.workspace().images().rename_upscaled(from, to);
       },
       [](Service& s, const std::string& id) { s.workspace().images().drop_upscaled(id); }},
      preview_map_store<[](Service& s) -> auto& { return s.workspace().ai_upscale_states(); }>(
          "ai_upscale_states", Step::move, Step::move, Step::erase),
      // A running upscale follows its state, so that its completion reaches
      // the row under its new id. On removal a task that still runs is
      // cancelled and stays until its completion is collected.
      {"ai_upscale_tasks", Step::move, Step::move, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         move_key(s.workspace().ai_upscale_tasks(), from, to);
       },
       [](Service& s, const std::string& id) {
         const auto it = s.workspace().ai_upscale_tasks().find(id);
         if (it == s.workspace().ai_upscale_tasks().end()) return;
         if (it->second.cancel) it->second.cancel->store(true);
         if (ready(it->second.result)) s.workspace().ai_upscale_tasks().erase(it);
       }},
      {"single_preview_row_id", Step::move, Step::keep, Step::erase,
       [](Service& s, const std::string& from, const std::string& to) {
         if (s.workspace().single_row().id == from) s.workspace().single_row().id = to;
       },
       [](Service& s, const std::string& id) {
         if (s.workspace().single_row().id == id) s.workspace().single_row() = SinglePreviewRow{};
       }},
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
