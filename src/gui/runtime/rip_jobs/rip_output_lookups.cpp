// Lookups over the RIP output list and its records: which ids a request
// names, the groups' members, the print files and the send's items.

#include "core/file_paths.h"
#include "gui/runtime/output_send_state.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace qor::gui::runtime {
namespace {

constexpr const char* kLookupGroupKind = "rip_output_group";

// Files of a group that an earlier, unfinished send delivered whole: a
// resend leaves them out. A group that reads "Sent" is sent whole again.
bool already_sent_file(const RipOutputs& outputs, const std::string& id, const RuntimeRipOutputRecord& record,
                       const std::string& path) {
  // With no file noted as sent there is nothing to leave out, so a first send takes every path and
  // skips the row lookup.
  if (record.sent_files.empty()) return false;
  // The send state is parsed from the row's status text, since the record holds only the file
  // list; an id without a row is judged by that list alone.
  if (const qtui::QueueRow* row = outputs.find_row(id)) {
    const auto state = parse_output_send_state(row->status);
    if (state == OutputSendState::sent || state == OutputSendState::sent_verified) return false;
  }
  return std::find(record.sent_files.begin(), record.sent_files.end(), path) != record.sent_files.end();
}

}  // namespace

// Works in two passes, so a child is dropped in favour of its listed group whichever comes first:
// {child of G, G} gives {G}, while the child alone gives itself. The remaining ids keep the order
// of the request; empty, unknown and repeated ids fall out.
std::vector<std::string> RipOutputs::collect_rip_output_rows_for_send(const std::vector<std::string>& ids) const {
  std::set<std::string> groups;
  for (const auto& id : ids) {
    const auto record = records_.find(id);
    if (!id.empty() && record != records_.end() && record->second.record_kind == kLookupGroupKind) {
      groups.insert(id);
    }
  }
  std::set<std::string> taken;
  std::vector<std::string> result;
  for (const auto& id : ids) {
    if (id.empty() || taken.count(id) != 0) continue;
    const auto record = records_.find(id);
    if (record == records_.end()) continue;
    const auto& parent = record->second.record_parent_id;
    if (!parent.empty() && groups.count(parent) != 0) continue;
    taken.insert(id);
    result.push_back(id);
  }
  return result;
}

// Each id from the call below has a record, which is why at() cannot throw here. A path held by
// several outputs appears once, at its first place.
std::vector<std::string> RipOutputs::collect_rip_output_paths(const std::vector<std::string>& ids) const {
  std::unordered_set<std::string> taken;
  std::vector<std::string> paths;
  for (const auto& id : collect_rip_output_rows_for_send(ids)) {
    for (const auto& path : records_.at(id).output_paths) {
      if (!path.empty() && taken.insert(path).second) paths.push_back(path);
    }
  }
  return paths;
}

// Expands downwards first, each group followed by its children, then upwards: a group not named
// itself joins at the end once enough of its children are in the result. Unknown ids are kept, as
// only the expansion needs a record.
std::vector<std::string> RipOutputs::expand_output_ids_with_groups(const std::vector<std::string>& ids) const {
  std::vector<std::string> result;
  std::set<std::string> taken;
  const auto take = [&](const std::string& id) {
    if (taken.insert(id).second) result.push_back(id);
  };
  for (const auto& id : ids) {
    if (id.empty() || taken.count(id) != 0) continue;
    take(id);
    const auto it = records_.find(id);
    if (it == records_.end() || it->second.record_kind != kLookupGroupKind) continue;
    for (const auto& child : it->second.child_ids) {
      if (!child.empty()) take(child);
    }
  }
  // Counts the listed ids by the parent their own record names. With three children in a group,
  // listing all three adds the group; listing two leaves it out.
  std::map<std::string, std::size_t> listed_under;
  for (const auto& id : result) {
    const auto it = records_.find(id);
    if (it != records_.end() && !it->second.record_parent_id.empty()) ++listed_under[it->second.record_parent_id];
  }
  for (const auto& [parent, count] : listed_under) {
    if (taken.count(parent) != 0) continue;
    const auto it = records_.find(parent);
    if (it != records_.end() && it->second.record_kind == kLookupGroupKind && !it->second.child_ids.empty() &&
        count >= it->second.child_ids.size()) {
      take(parent);
    }
  }
  return result;
}

// Makes one item per output that still has files to send. files and file_output_ids grow together,
// so index n in both means the same file.
std::vector<TcpOutputSendItem> RipOutputs::build_tcp_send_items(const std::vector<std::string>& ids) const {
  std::vector<TcpOutputSendItem> items;
  std::unordered_set<std::string> taken_files;
  for (const auto& id : collect_rip_output_rows_for_send(ids)) {
    const auto it = records_.find(id);
    if (it == records_.end()) continue;
    const RuntimeRipOutputRecord& record = it->second;
    TcpOutputSendItem item;
    item.id = id;
    const Row* row = find_row(id);
    item.title = row != nullptr && !row->title.empty() ? row->title : id;
    // The item carries its group and children ids too, so that its progress can be matched to all
    // rows concerned.
    item.output_ids = expand_output_ids_with_groups({id});
    if (item.output_ids.empty()) item.output_ids.push_back(id);
    for (const auto& path : record.output_paths) {
      // The order of these tests matters: a file skipped as already sent is not entered in
      // taken_files, so a later output holding the same path may still send it.
      if (path.empty() || already_sent_file(*this, id, record, path) || !taken_files.insert(path).second) continue;
      item.files.push_back(path);
      std::vector<std::string> owners;
      if (record.record_kind == kLookupGroupKind) {
        // Finds the children that hold this very path, so one file of a group can be matched to
        // its own rows; a file no child holds belongs to the group itself.
        for (const auto& child_id : record.child_ids) {
          const auto child = records_.find(child_id);
          if (child == records_.end()) continue;
          const auto& paths = child->second.output_paths;
          if (std::find(paths.begin(), paths.end(), path) != paths.end()) owners.push_back(child_id);
        }
      }
      if (owners.empty()) owners.push_back(id);
      item.file_output_ids.push_back(std::move(owners));
      item.total_bytes += file_size_or_zero(path);
    }
    // An output whose files were all empty, already sent or taken by an earlier item yields no
    // item.
    if (!item.files.empty()) items.push_back(std::move(item));
  }
  return items;
}

// Items of the running send already list their ids, whereas queue entries hold the ids as
// requested and are expanded here against the present records.
std::set<std::string> RipOutputs::queued_or_sending_output_ids() const {
  std::set<std::string> busy;
  for (const auto& item : send_.items) {
    for (const auto& id : item.output_ids) {
      if (!id.empty()) busy.insert(id);
    }
  }
  for (const auto& entry : send_queue_) {
    for (const auto& id : expand_output_ids_with_groups(entry)) {
      if (!id.empty()) busy.insert(id);
    }
  }
  return busy;
}

}  // namespace qor::gui::runtime
