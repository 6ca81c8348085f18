/*
 * Lets a test script the answers the runtime receives and read back what it was asked. Both fakes
 * log the call first and then return a public field, so a test fills in the answer, drives the
 * runtime and checks the vectors afterwards. The two builders give the rows and plans such tests
 * start from.
 */
#pragma once

// Fake seams for the main command executor and the path import: RIP jobs
// that propose a save path, a scripted Edit Size dialog and an update client
// whose guard can refuse.

#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/side_effects.h"
#include "support/runtime/runtime_under_test.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

namespace rt = gui::runtime;

class ScriptedSizeDialog : public rt::DefaultSettingsDialogDoor {
 public:
  // The call is logged before during runs, so the callback can already inspect it. The reply is
  // copied after it, so the callback may still change the answer.
  std::optional<rt::EditSizeDialogAnswer> run_edit_size_dialog(std::uintptr_t parent,
                                                               const rt::EditSizeDialogRequest& request) override {
    requests.push_back(request);
    parents.push_back(parent);
    if (during) during();
    return reply;
  }
  rt::EditSizeDialogAnswer reply;
  std::function<void()> during;
  std::vector<rt::EditSizeDialogRequest> requests;
  std::vector<std::uintptr_t> parents;
};

class RefusingUpdateGuard : public rt::DefaultUpdateClientSeam {
 public:
  qtui::CommandResult mandatory_update_guard(gui::runtime::RuntimeAreas&, const qtui::UiWindowContext&,
                                             const std::string& operation) override {
    operations.push_back(operation);
    return refusal;
  }
  qtui::CommandResult refusal{3, "product_gui_runtime.mandatory_update_required", "Update required."};
  std::vector<std::string> operations;
};

inline qtui::PreparationRow prep_row(std::string id, std::string kind, std::string title, std::int32_t quantity = 1,
                                     std::string parent = {}) {
  qtui::PreparationRow row;
  row.id = std::move(id);
  row.kind = std::move(kind);
  row.title = std::move(title);
  row.quantity = quantity;
  row.parent_id = std::move(parent);
  row.update_copies_text();
  return row;
}

// The target fills both row ids, so it is copied first and moved last; the other order would leave
// one id moved from.
inline rt::ProductGuiSideEffectPlan plan_for(rt::ProductGuiSideEffectAction action, std::string target = {}) {
  rt::ProductGuiSideEffectPlan plan = rt::make_side_effect_plan();
  plan.action = action;
  plan.target_row_id = target;
  plan.context_row_id = std::move(target);
  return plan;
}

}  // namespace qor::test
