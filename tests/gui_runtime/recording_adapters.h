/*
 * Hands the runtime a table of callbacks bound to one recorder: a test fills in the rows, lets
 * code call through the table, then reads the delivered plans in order of arrival. The callbacks
 * hold a pointer to the recorder, so it must stay in place and outlive the table.
 */
#pragma once

// Side-effect adapters that record every plan they receive and answer with a
// result naming the adapter, over a row table given by the test.

#include "gui/runtime/side_effects.h"

#include <map>
#include <string>
#include <vector>

namespace qor::test {

struct DeliveredPlan {
  std::string adapter;
  gui::runtime::ProductGuiSideEffectPlan plan;
  std::uintptr_t window = 0;
};

class RecordingAdapters {
 public:
  std::map<std::string, gui::runtime::ProductGuiPreparationRowState> rows;
  std::vector<DeliveredPlan> delivered;

  gui::runtime::ProductGuiSideEffectRuntimeAdapters table() {
    gui::runtime::ProductGuiSideEffectRuntimeAdapters adapters;
    // Rows are looked up at call time, so later changes to them count. An unknown id gives a
    // default state.
    adapters.preparation_row_state = [this](const std::string& id) {
      const auto it = rows.find(id);
      return it == rows.end() ? gui::runtime::ProductGuiPreparationRowState{} : it->second;
    };
    adapters.quantity_size = recorder("quantity_size");
    adapters.queue_output = recorder("queue_output");
    adapters.preview = recorder("preview");
    adapters.settings = recorder("settings");
    adapters.preparation = recorder("preparation");
    adapters.color_config = recorder("color_config");
    adapters.queue_selection = recorder("queue_selection");
    return adapters;
  }

  // Needs at least one delivery; the next one may invalidate the reference.
  const gui::runtime::ProductGuiSideEffectPlan& last() const { return delivered.back().plan; }

 private:
  gui::runtime::SideEffectAdapter recorder(std::string name) {
    return [this, name](const gui::runtime::ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context) {
      delivered.push_back({name, plan, context.native_window});
      return qtui::CommandResult{0, "product_gui_runtime.test." + name, ""};
    };
  }
};

inline gui::runtime::ProductGuiPreparationRowState row(std::int32_t kind, std::int32_t copies = 1) {
  // The last flag needs kind 1 and two copies or more: row(1, 2) sets it, row(1) and row(2, 5) do
  // not.
  return {kind, true, copies, kind == 1 && copies >= 2};
}

}  // namespace qor::test
