// What the window does with the RIP output list's requests: toggle a group,
// save to a folder, send to the printer, cancel, delete, each handed to the
// runtime, and the tool strip's send button, which acts on what the list's
// selection stands for. The window never acts on outputs itself.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/outputs/rip_output_list_view.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/runtime/output_send_state.h"

#include <QListWidgetItem>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qor::qtui {
namespace {

// Each id once, in order, keeping those `keep` accepts.
std::vector<std::string> unique_ids(const std::vector<std::string>& ids,
                                    const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    // The filter runs before the id is recorded, and the first occurrence fixes the position. With
    // a filter for "ripout:", the ids ripout:b, queue:a, ripout:b, ripout:c become ripout:b,
    // ripout:c.
    if (keep(id) && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace

// True means the request was handed to the runtime, not that the group changed. The refresh is
// what brings the outcome into the window.
bool QtMainWindowPreview::toggle_output_group(const std::string& group_id) {
  if (group_id.empty() || !callbacks_.queue_action) return false;
  callbacks_.queue_action({group_id}, "toggle_group", native_window_id());
  refresh_from_runtime();
  return true;
}

// Returns how many distinct outputs were handed over, not how many were written. Ids without the
// "ripout:" prefix are dropped, and 0 tells the caller that nothing was asked of the runtime.
int QtMainWindowPreview::save_outputs_to_folder(const std::vector<std::string>& ids) {
  const auto outputs = unique_ids(ids, [](const std::string& id) { return id.starts_with("ripout:"); });
  if (outputs.empty() || !callbacks_.queue_action) return 0;
  callbacks_.queue_action(outputs, "save_to_folder", native_window_id());
  refresh_from_runtime();
  return static_cast<int>(outputs.size());
}

// Returns the number of outputs handed over, or 0 when none qualify, there is no callback or the
// operator declines to print again.
int QtMainWindowPreview::send_outputs_to_printer(const std::vector<std::string>& ids) {
  const auto outputs = unique_ids(ids, [](const std::string& id) { return id.starts_with("ripout:"); });
  if (outputs.empty() || !callbacks_.send_to_printer) return 0;
  // The printer has these already: a second print is the operator's choice.
  const bool any_sent = rip_output_view_ != nullptr &&
                        std::any_of(outputs.begin(), outputs.end(), [this](const std::string& id) {
                          // The state is read from the list item, so it is as fresh as the last
                          // rows shown. An output with no item counts as not sent and raises no
                          // question.
                          const QListWidgetItem* item = rip_output_view_->find_item(to_qstring(id));
                          if (item == nullptr) return false;
                          const auto state = gui::runtime::parse_output_send_state(
                              item->data(kRipRoleStatus).toString().toStdString());
                          return state == gui::runtime::OutputSendState::sent ||
                                 state == gui::runtime::OutputSendState::sent_verified;
                        });
  // One output already sent is enough to ask, and the answer covers the whole batch: with three
  // outputs and one sent, declining holds back all three.
  if (any_sent) {
    const std::string choice = show_styled_choice_box(
        this, ui_text_bilingual("Send again?", "Отправить снова?"),
        ui_text_bilingual("The printer has already received this RIP output. Send it again to print it once more?",
                          "Принтер уже получил этот RIP-вывод. Отправить его снова и напечатать ещё раз?"),
        kMessageQuestion,
        {{"send", ui_text_bilingual("Send Again", "Отправить снова"), false},
         {"cancel", ui_text_bilingual("Cancel", "Отмена"), true}},
        "cancel");
    if (choice != "send") return 0;
  }
  callbacks_.send_to_printer(outputs, native_window_id());
  refresh_from_runtime();
  return static_cast<int>(outputs.size());
}

int QtMainWindowPreview::cancel_outputs(const std::vector<std::string>& ids) {
  if (ids.empty() || !callbacks_.queue_action) return 0;
  // Unlike saving, sending and deleting, cancelling also takes "queue:" rows, since work that is
  // still waiting can be called off too.
  const auto kept = unique_ids(
      ids, [](const std::string& id) { return id.starts_with("queue:") || id.starts_with("ripout:"); });
  if (kept.empty()) return 0;
  callbacks_.queue_action(kept, "cancel", native_window_id());
  refresh_from_runtime();
  return static_cast<int>(kept.size());
}

int QtMainWindowPreview::delete_outputs(const std::vector<std::string>& ids) {
  if (ids.empty() || !callbacks_.queue_action) return 0;
  // Queue rows in a mixed selection are left out here, so deleting does not touch them; they go
  // through cancel_outputs().
  const auto kept = unique_ids(ids, [](const std::string& id) { return id.starts_with("ripout:"); });
  if (kept.empty()) return 0;
  callbacks_.queue_action(kept, "delete", native_window_id());
  refresh_from_runtime();
  return static_cast<int>(kept.size());
}

// Tries saving, then printing, then RIP, the same order in which update_action_button() picks the
// label. Change both together, or the button will do something other than it says.
void QtMainWindowPreview::run_tool_strip_send_action() {
  const std::vector<std::string> saveable =
      rip_output_view_ != nullptr ? rip_output_view_->selected_saveable_ids() : std::vector<std::string>{};
  if (!saveable.empty()) {
    if (save_outputs_to_folder(saveable) == 0) {
      append_log_line_on_gui_thread(ui_text(UiTextId::RipOutputNotReadyToSave).toStdString());
    }
    update_action_button();
    return;
  }
  const std::vector<std::string> sendable =
      rip_output_view_ != nullptr ? rip_output_view_->selected_ids(true, true) : std::vector<std::string>{};
  if (sendable.empty()) {
    // With no output to send, any selected preparation row leads on to RIP.
    // send_selection_to_rip() then applies its narrower test for RIP sources and logs its own line
    // if none qualify.
    if (selected_preparation_ids().empty()) {
      append_log_line_on_gui_thread(
          ui_text_bilingual("Nothing selected to send.", "Ничего не выбрано для отправки.").toStdString());
      update_action_button();
    } else {
      send_selection_to_rip();
    }
    return;
  }
  if (send_outputs_to_printer(sendable) == 0) {
    append_log_line_on_gui_thread(ui_text(UiTextId::RipOutputNotReadyToSend).toStdString());
  }
  update_action_button();
}

// Both lists are cleared and the runtime is told of both empty selections before the refresh.
// Refreshing earlier could bring back a snapshot with the old ids, which apply_output_selection()
// would select again.
void QtMainWindowPreview::clear_all_selections() {
  clear_preparation_selection();
  // This also stops the queue selection timer, so a delayed report does not follow the empty one
  // sent below.
  clear_output_selection();
  if (callbacks_.selection_changed) callbacks_.selection_changed({}, native_window_id());
  if (callbacks_.queue_selection_changed) callbacks_.queue_selection_changed({}, native_window_id());
  refresh_from_runtime();
  update_action_button();
}

}  // namespace qor::qtui
