// The workspace session: the preparation list, its selection and the row
// counter in "workspace_session.json", written within seconds of a change
// (by the snapshot poll, through the writer's thread), at shut-down and
// after size edits, read back once when the service is built. Rows whose source file
// went away are dropped on the way back, and so are nests left without files.
//
// A session file that cannot be used never stops the program: it is kept
// beside as "workspace_session.json.bad" (so the next save cannot destroy
// what may still be rescued) and the list starts empty.

#include "gui/runtime/workspace/workspace_session.h"

#include "core/fnv1a.h"
#include "core/logger.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/metadata_probe_cache.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "gui/runtime/workspace/workspace_session_writer.h"
#include "hotfolder/hotfolder_settings.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"
#include "settings/filename_copies.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSessionFileName = "workspace_session.json";
// Far above what 10,000 rows take (about 600 bytes a row), so a long list
// always comes back; the cap only stops a file that is not a session.
constexpr std::uint64_t kSessionCapBytes = 256ull * 1024 * 1024;

// Values of the session as its tables type them. A present value of another
// JSON type makes the whole file unusable; a missing one takes its default.
[[noreturn]] void wrong_type(const char* key, const char* expected) {
  throw json::type_error::create(302, std::string("workspace session value \"") + key + "\" must be " + expected,
                                 nullptr);
}

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_value(const json& object, const char* key) {
  const json* v = member(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) wrong_type(key, "a string");
  return v->get<std::string>();
}

bool bool_value(const json& object, const char* key) {
  const json* v = member(object, key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) wrong_type(key, "a boolean");
  return v->get<bool>();
}

std::uint64_t unsigned_value(const json& object, const char* key, std::uint64_t fallback) {
  const json* v = member(object, key);
  if (v == nullptr) return fallback;
  if (!v->is_number_unsigned()) wrong_type(key, "an unsigned integer");
  return v->get<std::uint64_t>();
}

std::uint32_t unsigned32_value(const json& object, const char* key, std::uint32_t fallback) {
  const std::uint64_t value = unsigned_value(object, key, fallback);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t signed32_value(const json& object, const char* key) {
  const json* v = member(object, key);
  if (v == nullptr) return 0;
  if (!v->is_number_integer()) wrong_type(key, "an integer");
  if (v->is_number_unsigned()) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), 0x7FFFFFFF));
  }
  return static_cast<std::int32_t>(std::max<std::int64_t>(v->get<std::int64_t>(), -0x7FFFFFFF - 1));
}

double number_value(const json& object, const char* key) {
  const json* v = member(object, key);
  if (v == nullptr) return 0.0;
  if (!v->is_number()) wrong_type(key, "a number");
  return v->get<double>();
}

const json& array_value(const json& object, const char* key) {
  static const json empty = json::array();
  const json* v = member(object, key);
  if (v == nullptr) return empty;
  if (!v->is_array()) wrong_type(key, "an array");
  return *v;
}

bool usable_size(double width_in, double height_in) {
  return width_in > 0.0 && height_in > 0.0 && std::isfinite(width_in) && std::isfinite(height_in);
}

bool source_exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::path(path), error) && !error;
}

WorkspaceSessionRow session_row(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  WorkspaceSessionRow out;
  out.id = row.id;
  out.parent_id = row.parent_id;
  out.kind = row.kind;
  out.title = row.title;
  out.subtitle = row.subtitle;
  out.thumbnail_path = row.thumbnail_path;
  out.page_index = row.page_index;
  out.page_count = row.page_count;
  out.quantity = row.quantity;
  out.nest_mode = row.nest_mode;
  out.expanded = row.expanded;
  out.edit_single_copy_active = row.edit_single_copy_active;
  if (const RowSizeOverride* size = areas.row_stores().size_override(row.id);
      size != nullptr && usable_size(size->width_in, size->height_in)) {
    out.size_override_in = std::make_pair(size->width_in, size->height_in);
  }
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
  if (meta != nullptr && meta->identity_pinned && meta->identity.source_backed) {
    out.source_identity = meta->identity;
    out.hotfolder_source = meta->hotfolder_source;
  }
  return out;
}

// The rows whose print the hot folder's automatic RIP owns: its files, and
// the nests made only of them. They are not in a save made while the program
// runs: after a crash the watched folder and its journal bring them back and
// rip them, where a copy of them in the session would come back without its
// RIP and never print. The save at a close keeps them, with the automatic RIPs
// the close stopped.
std::set<std::string> rows_of_automatic_hotfolder_rips(const RuntimeAreas& areas) {
  std::set<std::string> ids;
  if (areas.settings().hotfolder_settings().incoming_file_mode != HotFolderIncomingFileMode::auto_rip) return ids;
  std::map<std::string, std::pair<std::size_t, std::size_t>> nests;  // members, of them hot-folder files
  for (const auto& row : areas.preparation().rows()) {
    if (!row.is_file_backed()) continue;
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
    const bool hotfolder = meta != nullptr && meta->hotfolder_source;
    if (hotfolder) ids.insert(row.id);
    if (row.row_kind() == qtui::PreparationRowKind::nest_file) {
      auto& [members, from_hotfolder] = nests[row.parent_id];
      ++members;
      if (hotfolder) ++from_hotfolder;
    }
  }
  for (const auto& [nest, counts] : nests) {
    if (counts.first > 0 && counts.first == counts.second) ids.insert(nest);
  }
  return ids;
}

WorkspaceSessionRecord session_record(const RuntimeAreas& areas, bool while_running = false) {
  const std::set<std::string> left = while_running ? rows_of_automatic_hotfolder_rips(areas) : std::set<std::string>{};
  WorkspaceSessionRecord record;
  record.next_id = areas.row_numbers().next();
  const auto& selected = areas.runtime_state().selected_preparation_ids;
  record.selected_preparation_ids.assign(selected.begin(), selected.end());
  record.selected_nest_id = areas.runtime_state().selection_first_nest_id;
  record.selected_nest_file_id = areas.runtime_state().selection_first_id;
  record.edit_single_copy_file_id = areas.runtime_state().selection_extra_id;
  record.rows.reserve(areas.preparation().size());
  for (const auto& row : areas.preparation().rows()) {
    if (row.row_kind() != qtui::PreparationRowKind::other && left.count(row.id) == 0)
      record.rows.push_back(session_row(areas, row));
  }
  return record;
}

// What a save is made from besides the rows: the selection and the row
// counter, as one digest, so the poll sees a change without a copy.
WorkspaceSessionWriter::Seen session_seen(const RuntimeAreas& areas) {
  std::uint64_t digest = kFnv1a64Basis;
  const auto add = [&digest](const std::string& text) {
    digest = fnv1a64_word(fnv1a_hash_seeded(text, digest), text.size());
  };
  for (const auto& id : areas.runtime_state().selected_preparation_ids) add(id);
  add(areas.runtime_state().selection_first_nest_id);
  add(areas.runtime_state().selection_first_id);
  add(areas.runtime_state().selection_extra_id);
  digest = fnv1a64_word(digest, areas.row_numbers().next());
  return {areas.preparation().changes(), digest};
}

// What the first pass read; nothing of it reaches the service until the
// whole file has been read without a type error.
struct SessionRead {
  std::uint64_t next_id = 0;
  std::vector<qtui::PreparationRow> rows;
  std::map<std::string, RuntimeFilePreviewMeta> metas;
  std::map<std::string, RowSizeOverride> sizes;
  std::set<std::string> nest_ids;
  std::set<std::string> referenced_nests;
  std::size_t skipped = 0;
  std::vector<std::string> selected_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string edit_single_copy_file_id;
};

// An unusable session file is kept beside as ".bad", so the next save cannot
// destroy what may still be rescued.
void set_aside_unusable_workspace_session(RuntimeAreas& areas, const std::string& path,
                                          const std::string& why) {
  areas.runtime_state().push_message("[WARN] Could not read workspace session state.");
  Logger::warn("ProductGuiRuntime: workspace session unusable: ", why);
  const std::string aside = path + ".bad";
  std::error_code error;
  fs::rename(fs::path(path), fs::path(aside), error);
  if (error) {
    Logger::warn("ProductGuiRuntime: cannot keep the unusable workspace session as ", aside, ": ", error.message());
    return;
  }
  areas.runtime_state().push_message("[WARN] Unreadable workspace session kept as " + aside + ".");
}

}  // namespace

std::string workspace_session_path(const RuntimeAreas&) {
  const AppDirResult config = app_config_file_path(product_display_name(), kSessionFileName);
  if (config.ok && !config.path.empty()) return config.path;
  const std::string settings = rip_settings_path();
  if (settings.empty()) return {};
  return (fs::path(settings).parent_path() / kSessionFileName).string();
}

void advance_next_id_past(RuntimeAreas& areas, const std::string& row_id) {
  const std::size_t colon = row_id.rfind(':');
  if (colon == std::string::npos || colon + 1 >= row_id.size()) return;
  std::uint64_t n = 0;
  const char* first = row_id.data() + colon + 1;
  const char* last = row_id.data() + row_id.size();
  const auto [end, error] = std::from_chars(first, last, n);
  if (error != std::errc() || end == first) return;
  if (n != std::numeric_limits<std::uint64_t>::max()) areas.row_numbers().move_to(n + 1);
}

void save_workspace_session(RuntimeAreas& areas) {
  WorkspaceSessionWriter& writer = areas.session_writer();
  const std::string path = workspace_session_path(areas);
  if (!path.empty()) {
    writer.submit(path, session_record(areas));
    writer.note_seen(session_seen(areas), areas.hooks().steady_clock_now());
    if (!writer.flush()) areas.runtime_state().push_message("[WARN] Cannot persist workspace session state.");
  }
  areas.metadata_probe_cache().save();
}

void save_workspace_session_when_due(RuntimeAreas& areas) {
  WorkspaceSessionWriter& writer = areas.session_writer();
  if (writer.take_failure()) areas.runtime_state().push_message("[WARN] Cannot persist workspace session state.");
  const WorkspaceSessionWriter::Seen seen = session_seen(areas);
  if (!writer.last_seen()) {
    // A service that restored nothing yet: from here on.
    writer.note_seen(seen, areas.hooks().steady_clock_now());
    return;
  }
  if (*writer.last_seen() == seen) return;
  const auto now = areas.hooks().steady_clock_now();
  if (now - writer.last_submit() < kWorkspaceSessionSaveInterval) return;
  const std::string path = workspace_session_path(areas);
  if (path.empty()) return;
  writer.submit(path, session_record(areas, true));
  writer.note_seen(seen, now);
}

bool restore_workspace_row(RuntimeAreas& areas, const json& value, qtui::PreparationRow& row,
                           RuntimeFilePreviewMeta& meta, std::optional<RowSizeOverride>& size) {
  if (!value.is_object()) wrong_type("rows", "an array of objects");
  row.id = text_value(value, "id");
  row.parent_id = text_value(value, "parent_id");
  row.kind = text_value(value, "kind");
  row.title = text_value(value, "title");
  row.subtitle = text_value(value, "subtitle");
  row.thumbnail_path = text_value(value, "thumbnail_path");
  row.page_index = unsigned32_value(value, "page_index", 0);
  row.page_count = unsigned32_value(value, "page_count", 1);
  if (row.page_count == 0) row.page_count = 1;
  row.quantity = std::max(signed32_value(value, "quantity"), 0);
  row.nest_mode = text_value(value, "nest_mode");
  row.expanded = bool_value(value, "expanded");
  row.edit_single_copy_active = bool_value(value, "edit_single_copy_active");
  const double width_in = number_value(value, "size_override_width_in");
  const double height_in = number_value(value, "size_override_height_in");
  const bool managed = bool_value(value, "source_lifecycle_managed");
  SourceIdentitySnapshot identity;
  bool identity_read = false;
  if (managed) {
    const json* saved = member(value, "source_identity");
    if (saved != nullptr && !saved->is_object()) wrong_type("source_identity", "an object");
    identity_read = read_source_identity_json(saved != nullptr ? *saved : json::object(), identity);
  }
  if (row.id.empty() || row.row_kind() == qtui::PreparationRowKind::other) return false;

  if (row.row_kind() == qtui::PreparationRowKind::nest) {
    if (row.title.empty()) row.title = "Nest";
    if (row.nest_mode.empty())
      row.nest_mode =
          areas.settings().default_nest_mode().empty() ? std::string("box") : areas.settings().default_nest_mode();
    row.subtitle = row.nest_mode;
    row.detail_text.clear();
    return true;
  }
  const std::string source = row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
  if (source.empty() || !source_exists(source)) return false;
  row.thumbnail_path = source;
  row.subtitle = source;
  if (usable_size(width_in, height_in)) size = RowSizeOverride{width_in, height_in};
  if (row.quantity < 1) {
    row.quantity = std::max(
        1, copies_from_file_name(row.title, areas.settings().rip_settings().filename_copies, 1, 999).value_or(1));
  }
  row.size_text = "Loading...";
  row.update_copies_text();
  if (identity_read) {
    meta.path = source;
    meta.page = row.page_index;
    meta.page_count = row.page_count;
    meta.identity = std::move(identity);
    meta.identity_pinned = true;
    meta.hotfolder_source = bool_value(value, "hotfolder_source");
  }
  return true;
}

namespace {
void read_workspace_session_file(RuntimeAreas& areas);
}  // namespace

void restore_workspace_session(RuntimeAreas& areas) {
  read_workspace_session_file(areas);
  // What the file gave is what it holds: the poll saves only later changes.
  areas.session_writer().note_seen(session_seen(areas), areas.hooks().steady_clock_now());
}

namespace {

void read_workspace_session_file(RuntimeAreas& areas) {
  const std::string path = workspace_session_path(areas);
  if (path.empty()) return;
  json root;
  std::string error;
  bool missing = false;
  if (!read_json_file(path, kSessionCapBytes, root, &error, &missing)) {
    if (!missing) set_aside_unusable_workspace_session(areas, path, error);
    return;
  }

  // The first pass, and every value the second one reads, before anything changes.
  const std::uint64_t next_before = areas.row_numbers().next();
  SessionRead read;
  try {
    if (!root.is_object()) wrong_type("(document)", "an object");
    read.next_id = unsigned_value(root, "next_id", areas.row_numbers().next());
    areas.row_numbers().move_to(read.next_id);
    for (const json& element : array_value(root, "rows")) {
      qtui::PreparationRow row;
      RuntimeFilePreviewMeta meta;
      std::optional<RowSizeOverride> size;
      if (!restore_workspace_row(areas, element, row, meta, size)) {
        ++read.skipped;
        continue;
      }
      advance_next_id_past(areas, row.id);
      if (row.row_kind() == qtui::PreparationRowKind::nest) read.nest_ids.insert(row.id);
      if (row.row_kind() == qtui::PreparationRowKind::nest_file && !row.parent_id.empty())
        read.referenced_nests.insert(row.parent_id);
      if (meta.identity_pinned) read.metas[row.id] = std::move(meta);
      if (size) read.sizes[row.id] = *size;
      read.rows.push_back(std::move(row));
    }
    for (const json& id : array_value(root, "selected_preparation_ids")) {
      if (id.is_string()) read.selected_ids.push_back(id.get<std::string>());
    }
    read.selected_nest_id = text_value(root, "selected_nest_id");
    read.selected_nest_file_id = text_value(root, "selected_nest_file_id");
    read.edit_single_copy_file_id = text_value(root, "edit_single_copy_file_id");
  } catch (const json::exception& type_error) {
    areas.row_numbers().reset(next_before);
    set_aside_unusable_workspace_session(areas, path, type_error.what());
    return;
  }

  if (read.rows.empty()) {
    if (read.skipped > 0)
      areas.runtime_state().push_message("[WARN] Workspace session skipped missing source file(s).");
    return;
  }
  std::vector<qtui::PreparationRow> kept;
  std::set<std::string> kept_ids;
  for (auto& row : read.rows) {
    const bool orphan =
        (row.row_kind() == qtui::PreparationRowKind::nest && read.referenced_nests.count(row.id) == 0) ||
        (row.row_kind() == qtui::PreparationRowKind::nest_file && read.nest_ids.count(row.parent_id) == 0);
    if (orphan) {
      ++read.skipped;
      continue;
    }
    kept_ids.insert(row.id);
    kept.push_back(std::move(row));
  }
  if (kept.empty()) return;

  areas.preparation().assign(std::move(kept));
  areas.row_stores().restore_session(kept_ids, std::move(read.sizes), std::move(read.metas));
  // Unchanged files take their metadata from the last run's probes; only
  // new or changed ones are probed again.
  for (const auto& row : areas.preparation().rows()) {
    if (!row.is_file_backed() || row.thumbnail_path.empty()) continue;
    std::optional<RuntimeFilePreviewMeta> cached = areas.metadata_probe_cache().find(
        metadata_probe_cache_key(row.thumbnail_path, row.page_index, areas.settings().image_processing()));
    if (!cached) continue;
    RuntimeFilePreviewCompletion completion;
    completion.meta = std::move(*cached);
    (void)update_row_size_text(areas, row.id, std::move(completion));
  }
  for (const auto& row : areas.preparation().rows()) request_new_row_preview_data(areas, row);

  std::set<std::string> selected;
  for (const auto& id : read.selected_ids) {
    if (kept_ids.count(id) != 0) selected.insert(id);
  }
  const auto kept_or_empty = [&](const std::string& id) { return kept_ids.count(id) != 0 ? id : std::string(); };
  if (selected.empty()) selected.insert(areas.preparation().rows().front().id);
  areas.runtime_state().set_preparation_selection(std::move(selected), kept_or_empty(read.selected_nest_id),
                                                    kept_or_empty(read.selected_nest_file_id), false);
  areas.runtime_state().selection_extra_id = kept_or_empty(read.edit_single_copy_file_id);

  refresh_nest_subtitles(areas);
  rebuild_preview_from_selection(areas);
  areas.runtime_state().push_message(
      "[INFO] Workspace session restored (" + std::to_string(areas.preparation().size()) + " item(s)" +
      (read.skipped > 0 ? ", skipped " + std::to_string(read.skipped) + " missing/stale item(s)" : std::string()) +
      ").");
}

}  // namespace

}  // namespace qor::gui::runtime
