// What the operator does with the RIP output list: which ids a selection
// stands for (a selected group stands for its sheets, the current item comes
// first), the window's memory of that selection, and the hand-offs to the
// runtime: toggle a group, save to a folder, send to the printer, cancel,
// delete, through the list's own menu, its double click and the tool strip's
// send button. The window never acts on outputs itself.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/outputs/rip_output_list.h"

#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace qor::qtui {
namespace {

QString item_id(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kRipRoleId).toString();
}
bool item_has_id(const QListWidgetItem* item) { return !item_id(item).isEmpty(); }
bool is_output_item(const QListWidgetItem* item) {
  return item_has_id(item) && item_id(item).startsWith(QLatin1String("ripout:"));
}
QString item_kind(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kRipRoleKind).toString();
}
QString item_parent(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kRipRoleParent).toString();
}
bool is_group_item(const QListWidgetItem* item) {
  return is_output_item(item) && item_kind(item) == QLatin1String("rip_output_group");
}
bool is_child_item(const QListWidgetItem* item) {
  return is_output_item(item) && item_kind(item) == QLatin1String("rip_output_child");
}
bool ready_flag(const QListWidgetItem* item) { return is_output_item(item) && item->data(kRipRoleReady).toBool(); }
bool save_to_folder_flag(const QListWidgetItem* item) {
  return ready_flag(item) && item->data(kRipRoleReadyForSave).toBool();
}
bool is_sendable(const QListWidgetItem* item) { return ready_flag(item) && !save_to_folder_flag(item); }
bool busy_flag(const QListWidgetItem* item) { return item != nullptr && item->data(kRipRoleActive).toBool(); }
bool names_job_or_output(const QString& id) {
  return id.startsWith(QLatin1String("queue:")) || id.startsWith(QLatin1String("ripout:"));
}

// Each id once, in order, keeping those `keep` accepts.
std::vector<std::string> unique_ids(const std::vector<std::string>& ids,
                                    const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (keep(id) && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace

void QtMainWindowPreview::sync_rip_output_group_selection() {
  if (rip_output_list_ == nullptr) return;
  std::map<QString, QListWidgetItem*> groups;
  std::map<QString, std::vector<QListWidgetItem*>> children;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    QListWidgetItem* item = rip_output_list_->item(i);
    if (item_kind(item) == QLatin1String("rip_output_group")) groups.emplace(item_id(item), item);
    if (item_kind(item) == QLatin1String("rip_output_child") && !item_parent(item).isEmpty()) {
      children[item_parent(item)].push_back(item);
    }
  }
  if (groups.empty() || children.empty()) return;
  const QSignalBlocker blocker(rip_output_list_);
  for (auto& [parent, sheets] : children) {
    const auto group = groups.find(parent);
    if (group == groups.end()) continue;
    const auto n = static_cast<std::ptrdiff_t>(sheets.size());
    const auto s = std::count_if(sheets.begin(), sheets.end(), [](QListWidgetItem* c) { return c->isSelected(); });
    if (!group->second->isSelected()) {
      if (n > 0 && s == n) group->second->setSelected(true);
    } else if (s > 0 && s < n) {
      group->second->setSelected(false);
    } else {
      for (QListWidgetItem* sheet : sheets) sheet->setSelected(true);
    }
  }
}

std::vector<std::string> QtMainWindowPreview::collect_selected_output_ids(
    const std::function<bool(const QListWidgetItem*)>& test) {
  std::vector<std::string> ids;
  if (rip_output_list_ == nullptr) return ids;
  sync_rip_output_group_selection();
  QSet<QString> groups;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    const QListWidgetItem* item = rip_output_list_->item(i);
    if (item->isSelected() && is_group_item(item)) groups.insert(item_id(item));
  }
  std::set<std::string> seen;
  const auto consider = [&](const QListWidgetItem* item) {
    if (item == nullptr || !item->isSelected() || !item_has_id(item) || !test(item)) return;
    // A selected group stands for its sheets.
    if (is_child_item(item) && groups.contains(item_parent(item))) return;
    const std::string id = item_id(item).toStdString();
    if (seen.insert(id).second) ids.push_back(id);
  };
  consider(rip_output_list_->currentItem());
  for (int i = 0; i < rip_output_list_->count(); ++i) consider(rip_output_list_->item(i));
  return ids;
}

std::vector<std::string> QtMainWindowPreview::selected_rip_output_ids(bool outputs_only, bool sendable_only) {
  return collect_selected_output_ids([outputs_only, sendable_only](const QListWidgetItem* item) {
    return (!outputs_only || is_output_item(item)) && (!sendable_only || is_sendable(item));
  });
}

std::vector<std::string> QtMainWindowPreview::selected_ready_rip_output_ids() {
  return collect_selected_output_ids(ready_flag);
}

std::vector<std::string> QtMainWindowPreview::selected_saveable_rip_output_ids() {
  return collect_selected_output_ids(save_to_folder_flag);
}

std::vector<std::string> QtMainWindowPreview::selected_cancel_ids() {
  return collect_selected_output_ids(
      [](const QListWidgetItem* item) { return busy_flag(item) && names_job_or_output(item_id(item)); });
}

int QtMainWindowPreview::selected_rip_output_count(bool sendable_only) {
  if (rip_output_list_ == nullptr) return 0;
  sync_rip_output_group_selection();
  const auto passes = [sendable_only](const QListWidgetItem* item) { return !sendable_only || is_sendable(item); };
  QSet<QString> groups;
  int count = 0;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    const QListWidgetItem* item = rip_output_list_->item(i);
    if (!item->isSelected() || !is_group_item(item) || !passes(item)) continue;
    groups.insert(item_id(item));
    count += std::max(1, item->data(kRipRoleChildCount).toInt());
  }
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    const QListWidgetItem* item = rip_output_list_->item(i);
    if (!item->isSelected() || !is_output_item(item) || is_group_item(item) || !passes(item)) continue;
    if (is_child_item(item) && groups.contains(item_parent(item))) continue;
    ++count;
  }
  return count;
}

bool QtMainWindowPreview::remember_rip_output_selection() {
  selected_queue_ids_ = selected_rip_output_ids(true, false);
  current_queue_id_ = selected_queue_ids_.empty() ? std::string() : selected_queue_ids_.front();
  queue_selection_actionable_ =
      !selected_rip_output_ids(true, true).empty() || !selected_saveable_rip_output_ids().empty();
  return !selected_queue_ids_.empty();
}

void QtMainWindowPreview::apply_output_selection(const MainWindowSnapshot& snapshot) {
  if (rip_output_list_ == nullptr) return;
  QSet<QString> wanted;
  for (const std::string& id : snapshot.selected_ready_output_ids) {
    if (!id.empty()) wanted.insert(to_qstring(id));
  }
  if (wanted.isEmpty() && !snapshot.current_ready_output_id.empty()) {
    wanted.insert(to_qstring(snapshot.current_ready_output_id));
  }
  if (wanted.isEmpty()) return;
  const bool guard = std::exchange(output_selection_guard_, true);
  QList<QListWidgetItem*> items;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    QListWidgetItem* item = rip_output_list_->item(i);
    if (wanted.contains(item_id(item))) items << item;
  }
  select_output_items(items, items.isEmpty() ? nullptr : items.front());
  if (!items.isEmpty()) {
    remember_rip_output_selection();
  } else {
    selected_queue_ids_.clear();
    current_queue_id_.clear();
    queue_selection_actionable_ = false;
  }
  output_selection_guard_ = guard;
  update_action_button();
}

void QtMainWindowPreview::clear_output_selection() {
  queue_selection_timer_.stop();
  output_empty_press_ = false;
  selected_queue_ids_.clear();
  current_queue_id_.clear();
  queue_selection_actionable_ = false;
  if (rip_output_list_ == nullptr) return;
  const bool guard = std::exchange(output_selection_guard_, true);
  rip_output_list_->clearSelection();
  rip_output_list_->setCurrentRow(-1);
  output_selection_guard_ = guard;
}

bool QtMainWindowPreview::toggle_output_group(QListWidgetItem* item) {
  if (!is_group_item(item) || !callbacks_.queue_action) return false;
  callbacks_.queue_action({item_id(item).toStdString()}, "toggle_group", native_window_id());
  refresh_from_runtime();
  return true;
}

int QtMainWindowPreview::save_outputs_to_folder(const std::vector<std::string>& ids) {
  const auto outputs = unique_ids(ids, [](const std::string& id) { return id.starts_with("ripout:"); });
  if (outputs.empty() || !callbacks_.queue_action) return 0;
  callbacks_.queue_action(outputs, "save_to_folder", native_window_id());
  refresh_from_runtime();
  return static_cast<int>(outputs.size());
}

int QtMainWindowPreview::send_outputs_to_printer(const std::vector<std::string>& ids) {
  const auto outputs = unique_ids(ids, [](const std::string& id) { return id.starts_with("ripout:"); });
  if (outputs.empty() || !callbacks_.send_to_printer) return 0;
  callbacks_.send_to_printer(outputs, native_window_id());
  refresh_from_runtime();
  return static_cast<int>(outputs.size());
}

int QtMainWindowPreview::cancel_outputs(const std::vector<std::string>& ids) {
  if (ids.empty() || !callbacks_.queue_action) return 0;
  const auto kept = unique_ids(
      ids, [](const std::string& id) { return id.starts_with("queue:") || id.starts_with("ripout:"); });
  if (kept.empty()) return 0;
  callbacks_.queue_action(kept, "cancel", native_window_id());
  refresh_from_runtime();
  return static_cast<int>(kept.size());
}

int QtMainWindowPreview::delete_outputs(const std::vector<std::string>& ids) {
  if (ids.empty() || !callbacks_.queue_action) return 0;
  const auto kept = unique_ids(ids, [](const std::string& id) { return id.starts_with("ripout:"); });
  if (kept.empty()) return 0;
  callbacks_.queue_action(kept, "delete", native_window_id());
  refresh_from_runtime();
  return static_cast<int>(kept.size());
}

void QtMainWindowPreview::run_tool_strip_send_action() {
  const std::vector<std::string> saveable = selected_saveable_rip_output_ids();
  if (!saveable.empty()) {
    if (save_outputs_to_folder(saveable) == 0) {
      append_log_line_on_gui_thread(ui_text(UiTextId::RipOutputNotReadyToSave).toStdString());
    }
    update_action_button();
    return;
  }
  const std::vector<std::string> sendable = selected_rip_output_ids(true, true);
  if (sendable.empty()) {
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

std::unique_ptr<QMenu> QtMainWindowPreview::make_rip_output_menu(const QPoint& pos) {
  if (rip_output_list_ == nullptr) return nullptr;
  QListWidgetItem* item = rip_output_list_->itemAt(pos);
  if (item == nullptr || !(is_output_item(item) || busy_flag(item))) return nullptr;
  if (!item->isSelected()) {
    rip_output_list_->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
  } else {
    rip_output_list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
  }
  remember_rip_output_selection();

  const bool output = is_output_item(item);
  std::vector<std::string> remove = output ? selected_rip_output_ids(true, false) : std::vector<std::string>{};
  std::vector<std::string> save = output ? selected_ready_rip_output_ids() : std::vector<std::string>{};
  std::vector<std::string> send = output ? selected_rip_output_ids(true, true) : std::vector<std::string>{};
  std::vector<std::string> cancel = selected_cancel_ids();
  const QString id = item_id(item);
  const std::string clicked = id.toStdString();
  if (remove.empty() && output) remove.push_back(clicked);
  if (save.empty() && ready_flag(item)) save.push_back(clicked);
  if (send.empty() && output && is_sendable(item)) send.push_back(clicked);
  if (cancel.empty() && busy_flag(item) && names_job_or_output(id)) cancel.push_back(clicked);
  const bool send_cancel =
      std::any_of(cancel.begin(), cancel.end(), [](const std::string& c) { return c.starts_with("ripout:"); });
  if (send_cancel) {
    remove.clear();
    save.clear();
    send.clear();
  }
  if (remove.empty() && cancel.empty()) return nullptr;

  auto menu = std::make_unique<QMenu>(rip_output_list_);
  menu->setObjectName(QStringLiteral("ripOutputMenu"));
  const bool queue_action = bool(callbacks_.queue_action);
  if (!cancel.empty()) {
    const QString text =
        send_cancel          ? ui_text_bilingual("Cancel Send", "Отменить отправку")
        : cancel.size() == 1 ? ui_text_bilingual("Cancel RIP Job", "Отменить задание RIP")
                             : ui_text_bilingual("Cancel %1 RIP Jobs", "Отменить заданий RIP: %1").arg(cancel.size());
    QAction* action = menu->addAction(text);
    action->setEnabled(queue_action);
    connect(action, &QAction::triggered, this, [this, cancel] { cancel_outputs(cancel); });
  }
  const int outputs = selected_rip_output_count(false);
  if (!save.empty()) {
    QAction* action = menu->addAction(outputs < 2 ? ui_text_bilingual("Save to File", "Сохранить в файл")
                                                  : ui_text_with_count(UiTextId::ToolbarSaveCountToFolder, outputs));
    action->setEnabled(queue_action);
    connect(action, &QAction::triggered, this, [this, save] { save_outputs_to_folder(save); });
  }
  if (!send.empty()) {
    const int printable = selected_rip_output_count(true);
    QAction* action = menu->addAction(printable < 2 ? ui_text(UiTextId::ToolbarSendToPrinter)
                                                    : ui_text_with_count(UiTextId::ToolbarSendCountToPrinter, printable));
    action->setEnabled(bool(callbacks_.send_to_printer));
    connect(action, &QAction::triggered, this, [this, send] { send_outputs_to_printer(send); });
  }
  if (!remove.empty()) {
    QAction* action =
        menu->addAction(outputs < 2 ? ui_text_bilingual("Delete", "Удалить")
                                    : ui_text_bilingual("Delete %1", "Удалить: %1").arg(outputs));
    action->setEnabled(queue_action);
    connect(action, &QAction::triggered, this, [this, remove] {
      if (callbacks_.queue_action) delete_outputs(remove);
    });
  }
  return menu;
}

void QtMainWindowPreview::show_rip_output_menu(const QPoint& pos) {
  std::unique_ptr<QMenu> menu = make_rip_output_menu(pos);
  if (!menu) return;
  menu->exec(rip_output_list_->viewport()->mapToGlobal(pos));
}

void QtMainWindowPreview::on_rip_output_double_clicked(QListWidgetItem* item) {
  if (item == nullptr) return;
  if (item_kind(item) == QLatin1String("rip_output_group")) {
    toggle_output_group(item);
    return;
  }
  if (is_output_item(item) && save_to_folder_flag(item)) save_outputs_to_folder({item_id(item).toStdString()});
}

void QtMainWindowPreview::clear_all_selections() {
  clear_preparation_selection();
  clear_output_selection();
  if (callbacks_.selection_changed) callbacks_.selection_changed({}, native_window_id());
  if (callbacks_.queue_selection_changed) callbacks_.queue_selection_changed({}, native_window_id());
  refresh_from_runtime();
  update_action_button();
}

}  // namespace qor::qtui
