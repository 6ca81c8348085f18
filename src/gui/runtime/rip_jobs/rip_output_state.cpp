// "state.json" of the ready RIP outputs folder: the output list across
// restarts. Child rows are not stored; the regrouping makes them again from
// their group's files. Preview sheets come from each output's preview store.

#include "core/logger.h"
#include "gui/runtime/output_send_state.h"
#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_output_preview_store.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_texts.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "platform/file_ops.h"
#include "platform/json_file_io.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <limits>
#include <set>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>
#include <nlohmann/json.hpp>

namespace qor::gui::runtime {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kStateFile[] = "state.json";

// A row saved while its send had connected: after a restart nobody knows
// whether the printer has it, so it is never sent again by itself and reads
// "Send interrupted" with how far it got. One saved before its connection
// came up put nothing on the wire and is sent again like a new output.
constexpr char kInterruptedCause[] = "the program stopped while this output was being sent.";

std::string interrupted_reason(const RuntimeRipOutputRecord& record) {
  std::string cause = kInterruptedCause;
  if (!record.sent_files.empty()) {
    cause += " " + std::to_string(record.sent_files.size()) + " of " + std::to_string(record.output_paths.size()) +
             " file(s) had reached it whole before; a resend sends only the others.";
  }
  return interrupted_send_reason(record.send_taken_bytes, record.send_total_bytes, cause);
}

// The stored paths that still exist, and the position of each in `value`.
std::vector<std::string> existing_paths(const json& value, std::vector<std::size_t>& positions) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::string path = value[i].get<std::string>();
    if (path.empty()) continue;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && fs::exists(status)) {
      paths.push_back(std::move(path));
      positions.push_back(i);
    }
  }
  return paths;
}

json state_array_value(const json& object, const char* key) {
  json value = object.value(key, json::array());
  if (!value.is_array()) throw std::runtime_error(std::string("rip_jobs: \"") + key + "\" is not an array");
  return value;
}

struct RestoredOutput {
  std::string id;
  qtui::QueueRow row;
  RuntimeRipOutputRecord record;
};

// One past the highest number among the "ripout_<n>" folders in `folder`
// (0 when there is none).
std::uint64_t next_id_past_output_folders(const fs::path& folder) {
  constexpr char kPrefix[] = "ripout_";
  std::uint64_t next = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const std::uint64_t n = parse_stored_id("ripout:" + name.substr(sizeof(kPrefix) - 1));
    if (n != 0 && n != std::numeric_limits<std::uint64_t>::max()) next = std::max(next, n + 1);
  }
  return next;
}

// The folder name of an output of this program: "ripout_" and the decimal
// number of its id, nothing else.
bool is_numbered_output_folder(const std::string& name) {
  constexpr std::string_view kPrefix = "ripout_";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the abandoned temporary files directly in `folder`, logging each.
void remove_abandoned_temp_files(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || !is_abandoned_atomic_temp_file(it->path().filename().string())) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) {
      Logger::info("ProductGuiRuntime: removed temporary file of an earlier run: ", it->path().string());
    } else if (remove_ec) {
      Logger::warn("ProductGuiRuntime: cannot remove temporary file ", it->path().string(), ": ", remove_ec.message());
    }
  }
}

// What a state file holds up to its first fault: the root's numbers and the
// whole elements of "outputs" before it. A file cut short still gives the
// elements that ended before the cut.
struct StateDocument {
  std::uint64_t next_id = 0;
  std::string selected_id;
  std::vector<json> outputs;
  std::string fault;  // empty when the whole file is usable
};

StateDocument read_state_document(const std::string& text) {
  StateDocument doc;
  std::string key;  // the root's key being read
  bool in_outputs = false;
  bool stopped = false;  // an element that is not an object ends the list
  const json::parser_callback_t collect = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      key = parsed.get<std::string>();
    } else if (depth == 1 && event == json::parse_event_t::array_start) {
      in_outputs = key == "outputs";
    } else if (depth == 1 && event == json::parse_event_t::object_start && key == "outputs") {
      if (doc.fault.empty()) doc.fault = "rip_jobs: \"outputs\" is not an array";
    } else if (depth == 1 && event == json::parse_event_t::array_end) {
      in_outputs = false;
    } else if (depth == 1 && event == json::parse_event_t::value) {
      if (key == "next_id" && parsed.is_number_unsigned()) doc.next_id = parsed.get<std::uint64_t>();
      if (key == "selected_id" && parsed.is_string()) doc.selected_id = parsed.get<std::string>();
      if (key == "outputs" && doc.fault.empty()) doc.fault = "rip_jobs: \"outputs\" is not an array";
    } else if (in_outputs && depth == 2 && !stopped) {
      if (event == json::parse_event_t::object_end) {
        doc.outputs.push_back(parsed);
      } else if (event == json::parse_event_t::value || event == json::parse_event_t::array_end) {
        stopped = true;
        if (doc.fault.empty()) doc.fault = "rip_jobs: an output is not an object";
      }
    }
    return true;
  };
  try {
    const json root = json::parse(text, collect);
    if (!root.is_object() && doc.fault.empty()) doc.fault = "rip_jobs: the state is not an object";
  } catch (const std::exception& error) {
    if (doc.fault.empty()) doc.fault = error.what();
  }
  return doc;
}

// "state.json.bad", or the first of "state.json.2.bad", ... that is free:
// an earlier damaged file is never overwritten.
fs::path free_bad_state_path(const fs::path& state) {
  std::error_code ec;
  fs::path candidate = state.string() + ".bad";
  for (int n = 2; fs::exists(candidate, ec) || ec; ++n) {
    if (n > 1000) return {};
    candidate = state.string() + "." + std::to_string(n) + ".bad";
  }
  return candidate;
}

bool is_print_file_name(const fs::path& name) {
  std::string ext = name.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".prt" || ext == ".prn";
}

// The print files in the "ripout_<n>" folders of `ready` that `held` does
// not name, by folder number and then name.
std::vector<std::string> unheld_print_files(const fs::path& ready, const std::set<std::string>& held) {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(ready, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (it->is_symlink(status_ec) || !it->is_directory(status_ec)) continue;
    const std::string folder = it->path().filename().string();
    constexpr std::string_view kPrefix = "ripout_";
    if (folder.rfind(kPrefix, 0) != 0) continue;
    const std::uint64_t number = parse_stored_id("ripout:" + folder.substr(kPrefix.size()));
    std::error_code inner_ec;
    for (fs::directory_iterator file(it->path(), inner_ec), last; !inner_ec && file != last; file.increment(inner_ec)) {
      std::error_code file_ec;
      if (file->is_symlink(file_ec) || !file->is_regular_file(file_ec)) continue;
      if (!is_print_file_name(file->path().filename())) continue;
      const std::string path = file->path().lexically_normal().string();
      if (held.count(path) == 0) found.emplace_back(number, path);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [number, path] : found) paths.push_back(std::move(path));
  return paths;
}

}  // namespace

void remove_leftovers_of_earlier_runs(RuntimeAreas& areas) {
  const std::string session = workspace_session_path(areas);
  if (!session.empty()) remove_abandoned_temp_files(fs::path(session).parent_path());
  const fs::path ready = ready_rip_outputs_dir();
  remove_abandoned_temp_files(ready);

  std::set<std::string> referenced;
  for (const auto& [id, record] : areas.rip_outputs().records()) {
    referenced.insert(make_ripout_id_token(id));
    for (const std::string& path : record.output_paths) {
      const fs::path inside = fs::path(path).lexically_relative(ready);
      if (!inside.empty() && *inside.begin() != "..") referenced.insert(inside.begin()->string());
    }
  }
  std::vector<fs::path> kept;
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(ready, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    // A link is never followed, whatever its name.
    if (it->is_symlink(status_ec) || !it->is_directory(status_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!is_numbered_output_folder(name)) continue;
    (areas.rip_outputs().state_restored() && referenced.count(name) == 0 ? leftovers : kept).push_back(it->path());
  }
  for (const fs::path& folder : kept) remove_abandoned_temp_files(folder);
  // A state file that exists but could not be used may hold temporary files.
  if (areas.rip_outputs().state_restored() || areas.rip_outputs().state_absent()) {
    remove_unheld_tcp_output_files(areas.rip_outputs(), areas.tcp_output_folder_use(), "start");
  }
  for (const fs::path& folder : leftovers) {
    std::error_code remove_ec;
    fs::remove_all(folder, remove_ec);
    if (remove_ec) {
      Logger::warn("ProductGuiRuntime: cannot remove output folder ", folder.string(), ": ", remove_ec.message());
    } else {
      Logger::info("ProductGuiRuntime: removed output folder no RIP output references: ", folder.string());
    }
  }
}

void remove_unheld_tcp_output_files(const RipOutputs& outputs, const TcpOutputFolderUse& folder_use,
                                    const char* when) {
  std::set<std::string> held;
  for (const auto& [id, record] : outputs.records()) {
    held.insert(record.output_paths.begin(), record.output_paths.end());
  }
  const fs::path folder = tcp_output_temp_dir();
  std::vector<fs::path> unheld;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (it->is_symlink(status_ec) || !it->is_regular_file(status_ec)) continue;
    if (it->path().filename() == TcpOutputFolderUse::kLockFileName) continue;
    if (held.count(it->path().string()) == 0) unheld.push_back(it->path());
  }
  if (unheld.empty()) return;
  if (!folder_use.sole_user()) {
    Logger::info("ProductGuiRuntime: ", unheld.size(), " file(s) in ", folder.string(),
                 " left at ", when, ": another running program uses that folder.");
    return;
  }
  for (const fs::path& file : unheld) {
    std::error_code remove_ec;
    if (fs::remove(file, remove_ec)) {
      Logger::info("ProductGuiRuntime: removed temporary print file no RIP output holds (", when, "): ",
                   file.string());
    } else if (remove_ec) {
      Logger::warn("ProductGuiRuntime: cannot remove temporary print file ", file.string(), ": ", remove_ec.message());
    }
  }
}

void save_rip_outputs_state(RuntimeAreas& areas) {
  json doc{{"next_id", areas.row_numbers().next()},
           {"selected_id", areas.runtime_state().current_output_id},
           {"outputs", json::array()}};
  for (const auto& row : areas.rip_outputs().rows()) {
    if (row.kind == "rip_output_child") continue;
    const auto found = areas.rip_outputs().records().find(row.id);
    if (found == areas.rip_outputs().records().end() || found->second.output_paths.empty()) continue;
    const auto& record = found->second;
    doc["outputs"].push_back(json{{"id", row.id},
                                  {"title", row.title},
                                  {"state", row.status},
                                  {"detail", row.detail},
                                  {"kind", row.kind},
                                  {"parent_id", row.parent_id},
                                  {"order_index", row.job_number != 0 ? row.job_number : record.order},
                                  {"child_count", row.file_count},
                                  {"expanded", row.expanded},
                                  {"output_paths", record.output_paths},
                                  {"child_ids", record.child_ids},
                                  {"record_kind", record.record_kind},
                                  {"record_parent_id", record.record_parent_id},
                                  {"prepared_for_tcp", record.prepared_for_tcp},
                                  {"sendable", record.sendable},
                                  {"save_to_folder", record.save_to_folder},
                                  {"preview_title", record.preview_title},
                                  {"preview_store_version", record.preview_sheets.empty() ? 0 : 1},
                                  {"preview_sheet_count", record.preview_sheets.size()}});
    // Only the output of a job that ended early has these, so the entries of
    // every other output stay as they were.
    if (!record.sheet_numbers.empty()) doc["outputs"].back()["sheet_numbers"] = record.sheet_numbers;
    if (!record.sheets_account.empty()) doc["outputs"].back()["sheets_account"] = record.sheets_account;
    if (record.auto_send) doc["outputs"].back()["auto_send"] = true;
    // How far a send got: written from its start on (an empty time: not
    // connected yet), so a restart tells an unsent output from a cut one.
    const auto state = parse_output_send_state(row.status);
    const bool in_flight = state && output_send_state_in_flight(*state);
    if (in_flight || !record.send_connected_at.empty()) {
      auto& entry = doc["outputs"].back();
      entry["send_connected_at"] = record.send_connected_at;
      entry["send_taken_bytes"] = record.send_taken_bytes;
      entry["send_total_bytes"] = record.send_total_bytes;
    }
    if (!record.sent_files.empty()) doc["outputs"].back()["sent_files"] = record.sent_files;
    if (!record.sources.empty()) {
      json sources = json::array();
      for (const auto& source : record.sources) {
        sources.push_back(json{{"source_path_norm", source.source_path_norm},
                               {"size_bytes", source.size_bytes},
                               {"last_write_unix_seconds", source.last_write_unix_seconds},
                               {"content_signature", source.content_signature}});
      }
      doc["outputs"].back()["hotfolder_sources"] = std::move(sources);
    }
  }
  const fs::path folder = ready_rip_outputs_dir();
  std::error_code ec;
  std::string error;
  // A failure keeps the previous file whole; write_json_file_atomic logs it.
  bool saved = false;
  if (fs::is_directory(folder, ec)) {
    saved = write_json_file_atomic((folder / kStateFile).string(), doc, 2, &error);
  } else {
    error = "cannot create " + folder.string();
  }
  if (saved) {
    if (areas.rip_outputs().state_save_failed()) {
      areas.rip_outputs().note_state_save_failed(false);
      areas.runtime_state().push_message("[INFO] RIP output list saved again.");
    }
    return;
  }
  // Told once per run of failures: every change of the list writes the file.
  if (areas.rip_outputs().state_save_failed()) return;
  areas.rip_outputs().note_state_save_failed(true);
  const std::string text = "Could not save the RIP output list to " + (folder / kStateFile).string() + ": " + error +
                           ". Outputs listed since then are not kept across a restart.";
  areas.runtime_state().push_message("[WARN] " + text);
  areas.runtime_state().set_status_text("RIP output list not saved.");
  areas.runtime_state().post_notice(
      make_runtime_notice("product_gui_runtime.rip_output_state_not_saved", "RIP output list not saved", text));
}

void restore_rip_outputs_state(RuntimeAreas& areas) {
  // The folders of earlier outputs can outlive a state file that is missing
  // or cannot be used: new ids start past all of them, so a new output never
  // shares an old one's folder (nor would its removal delete the old files).
  areas.row_numbers().move_to(next_id_past_output_folders(ready_rip_outputs_dir()));
  const fs::path path = ready_rip_outputs_dir() / kStateFile;
  std::string text;
  bool missing = false;
  if (!read_file_capped(path.string(), 0, text, nullptr, &missing)) {
    areas.rip_outputs().note_state_absent(missing);
    return;
  }

  // The outputs are restored up to the first fault of the file (a cut, a
  // value of the wrong type, an element that is not an object); the damaged
  // file is kept beside, and the print files no restored output holds are
  // listed again so that nothing the operator ripped goes missing.
  StateDocument doc = read_state_document(text);
  std::uint64_t next_number = std::max(areas.row_numbers().next(), doc.next_id);
  const std::string selected_id = doc.selected_id;
  std::string fault = doc.fault;
  std::vector<RestoredOutput> restored;
  for (const auto& element : doc.outputs) {
    try {
      RestoredOutput output;
      output.id = element.value("id", std::string());
      if (output.id.empty()) continue;
      const std::uint64_t own_number = parse_stored_id(output.id);
      if (own_number != 0) next_number = std::max(next_number, own_number + 1);

      auto& row = output.row;
      auto& record = output.record;
      std::vector<std::size_t> kept_positions;
      record.output_paths = existing_paths(state_array_value(element, "output_paths"), kept_positions);
      // Read every key even when the output is dropped: a wrong type anywhere
      // ends the restore at this element.
      row.id = output.id;
      row.title = element.value("title", std::string());
      const std::string preview_title = element.value("preview_title", std::string());
      if (row.title.empty()) row.title = preview_title.empty() ? std::string("RIP output") : preview_title;
      row.status = element.value("state", std::string("ready"));
      record.send_connected_at = element.value("send_connected_at", std::string());
      record.send_taken_bytes = element.value("send_taken_bytes", std::uint64_t{0});
      record.send_total_bytes = element.value("send_total_bytes", std::uint64_t{0});
      for (const auto& file : state_array_value(element, "sent_files")) {
        record.sent_files.push_back(file.get<std::string>());
      }
      const auto state = parse_output_send_state(row.status);
      bool unsent = state == OutputSendState::ready;
      // A send waiting in the queue had not begun: it goes again with the
      // automatic send when it was one (below), else it waits for the operator.
      if (state == OutputSendState::queued) {
        row.status = output_send_state_text(OutputSendState::ready);
        unsent = true;
      }
      const bool in_flight = state && output_send_state_in_flight(*state);
      // A file of this program's that says its send had not connected: no
      // byte went out, and it is queued again with the automatic send on.
      const bool never_connected = in_flight && element.contains("send_connected_at") &&
                                   record.send_connected_at.empty() && record.sent_files.empty();
      if (never_connected) {
        row.status = output_send_state_text(OutputSendState::ready);
        record.auto_send = true;
      } else {
        if (in_flight) row.status = output_send_state_text(OutputSendState::interrupted);
        if (output_send_state_is(row.status, OutputSendState::interrupted)) row.status_reason = interrupted_reason(record);
        record.auto_send = element.value("auto_send", false) && unsent;
      }
      row.detail = element.value("detail", std::string());
      row.kind = element.value("kind", std::string());
      row.parent_id = element.value("parent_id", std::string());
      row.job_number = element.value("order_index", std::uint64_t{0});
      if (row.job_number == 0) row.job_number = parse_stored_id(row.parent_id.empty() ? row.id : row.parent_id);
      row.file_count = element.value("child_count", std::int32_t{0});
      row.expanded = element.value("expanded", false);
      row.progress_percent = 100;
      row.selected = row.id == selected_id;
      row.sendable = element.value("sendable", true);
      row.file_mode_sendable = element.value("save_to_folder", false);

      record.preview_title = preview_title.empty() ? row.title : preview_title;
      for (const auto& child : state_array_value(element, "child_ids")) {
        record.child_ids.push_back(child.get<std::string>());
      }
      record.record_kind = element.value("record_kind", row.kind);
      record.record_parent_id = element.value("record_parent_id", row.parent_id);
      record.order = row.job_number;
      record.prepared_for_tcp = element.value("prepared_for_tcp", row.sendable || row.file_mode_sendable);
      record.sendable = row.sendable;
      record.save_to_folder = row.file_mode_sendable;
      // Each file that is still there keeps its sheet number.
      std::vector<std::uint32_t> numbers;
      for (const auto& number : state_array_value(element, "sheet_numbers")) {
        numbers.push_back(number.get<std::uint32_t>());
      }
      for (const std::size_t i : kept_positions) {
        if (i < numbers.size()) record.sheet_numbers.push_back(numbers[i]);
      }
      if (record.sheet_numbers.size() != record.output_paths.size()) record.sheet_numbers.clear();
      record.sheets_account = element.value("sheets_account", std::string());
      for (const auto& source : state_array_value(element, "hotfolder_sources")) {
        HotFolderProcessedSource printed;
        printed.source_path_norm = source.at("source_path_norm").get<std::string>();
        printed.size_bytes = source.value("size_bytes", std::uint64_t{0});
        printed.last_write_unix_seconds = source.value("last_write_unix_seconds", std::int64_t{0});
        printed.content_signature = source.value("content_signature", std::string());
        record.sources.push_back(std::move(printed));
      }
      if (record.output_paths.empty()) continue;
      restored.push_back(std::move(output));
    } catch (const std::exception& error) {
      if (fault.empty()) fault = error.what();
      break;
    }
  }
  if (!fault.empty()) {
    Logger::warn("ProductGuiRuntime: RIP output state ", path.string(), " is damaged: ", fault, "; ",
                 restored.size(), " output(s) before the fault restored");
    areas.runtime_state().push_message("[WARN] Could not restore persisted runtime RIP outputs.");
    const fs::path kept = free_bad_state_path(path);
    std::error_code ec;
    if (!kept.empty()) fs::rename(path, kept, ec);
    if (!kept.empty() && !ec) {
      areas.runtime_state().push_message("[WARN] Unreadable RIP output state kept as " + kept.string() + ".");
    } else {
      Logger::warn("ProductGuiRuntime: cannot keep ", path.string(), " as ", kept.string(), ": ", ec.message());
    }
  }

  areas.rip_outputs().clear_outputs();
  // Only a whole file says which output folders are leftovers.
  if (fault.empty()) areas.rip_outputs().note_state_restored();
  areas.row_numbers().reset(next_number);
  const SheetSizeText sheet_sizes = rip_output_sheet_sizes(areas);
  for (auto& output : restored) {
    auto& record = output.record;
    record.preview_sheets = read_rip_output_preview_store(output.id);
    const std::string summary = rip_output_row_detail(record, sheet_sizes);
    if (!summary.empty()) {
      output.row.detail = summary;
    } else if (output.row.detail == record.output_paths.front()) {
      output.row.detail.clear();
    }
    areas.rip_outputs().put_record(output.id, std::move(record));
    areas.rip_outputs().add_row(std::move(output.row));
  }
  if (!fault.empty()) adopt_unheld_rip_output_files(areas);
  for (const auto& [id, record] : areas.rip_outputs().records()) {
    if (record.auto_send) areas.rip_outputs().note_auto_sends_to_resume(true);
  }

  const bool regrouped = areas.rip_outputs().rebuild_rip_output_rows(sheet_sizes);
  areas.rip_outputs().sort_rows();
  // The children are made again from their group's files with the group's state.
  areas.rip_outputs().mark_sheets_sent_before();
  // Each interrupted output waits for the operator's decision: one line
  // each at the start, with how far its send got.
  for (const auto& row : areas.rip_outputs().rows()) {
    if (row.kind == "rip_output_child" || !output_send_state_is(row.status, OutputSendState::interrupted)) continue;
    areas.runtime_state().push_message("[WARN] RIP output " + row.title + ": " + row.status_reason);
  }
  const auto& rows = areas.rip_outputs().rows();
  if (!rows.empty()) {
    areas.rip_outputs().set_has_ready(true);
    auto& current = areas.runtime_state().current_output_id;
    current.clear();
    const auto selected = std::find_if(rows.begin(), rows.end(), [](const qtui::QueueRow& row) { return row.selected; });
    if (selected != rows.end()) current = selected->id;
    if (const auto record = areas.rip_outputs().records().find(current);
        !current.empty() && record != areas.rip_outputs().records().end() && !record->second.preview_sheets.empty()) {
      areas.workspace().show_sheets(record->second.preview_sheets);
      areas.workspace().set_title(record->second.preview_title);
      areas.workspace().single_row().clear();
    }
    ++areas.runtime_state().rows_revision;
  }
  (void)refresh_rip_output_send_flags(areas, false);
  // A damaged file was set aside: the list as restored is written anew.
  if (regrouped || !fault.empty()) save_rip_outputs_state(areas);
}

void adopt_unheld_rip_output_files(RuntimeAreas& areas) {
  std::set<std::string> held;
  for (const auto& [id, record] : areas.rip_outputs().records()) {
    for (const auto& file : record.output_paths) held.insert(fs::path(file).lexically_normal().string());
  }
  const std::vector<std::string> files = unheld_print_files(ready_rip_outputs_dir(), held);
  for (const auto& file : files) {
    qtui::QueueRow row;
    row.id = "ripout:" + std::to_string(areas.row_numbers().take());
    row.title = fs::path(file).filename().string();
    row.status = output_send_state_text(OutputSendState::ready);
    row.detail = "Listed again: the saved RIP output list was damaged and did not name this print file.";
    row.progress_percent = 100;
    row.sendable = true;
    RuntimeRipOutputRecord record;
    record.output_paths = {file};
    record.preview_title = row.title;
    record.prepared_for_tcp = true;
    record.sendable = true;
    areas.rip_outputs().put_record(row.id, std::move(record));
    areas.rip_outputs().add_row(std::move(row));
  }
  if (!files.empty()) {
    areas.runtime_state().push_message(
        "[WARN] " + std::to_string(files.size()) +
        " print file(s) the damaged RIP output list did not name are listed again as Ready.");
  }
}

}  // namespace qor::gui::runtime
