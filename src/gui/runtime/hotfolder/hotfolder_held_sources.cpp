// The files held while the processed-source journal is lost, and the
// start-up check of the hot folder's own files.

#include "gui/runtime/hotfolder/hotfolder_held_sources.h"

#include "core/file_paths.h"
#include "core/logger.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_save_scope.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "hotfolder/hotfolder_damaged_file.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_scan.h"
#include "hotfolder/hotfolder_state.h"
#include "platform/json_file_io.h"
#include "settings/sibling_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

namespace {

// Where the operator releases held files, as the menus and buttons read.
constexpr const char* kReleaseHeldFilesWay =
    "Workflow > Hot Folder... > Maintenance / Diagnostics... > \"Release held files\"";

std::string held_files_warning(const HotFolderRuntimeStore& store) {
  return "Hot Folder: " + std::to_string(store.held_sources.size()) +
         " file(s) that were in the watched folder when its journal was lost (kept as '" + store.held_journal_copy +
         "') wait until you release them (" + kReleaseHeldFilesWay + "); new files go on.";
}

// "Hot Folder <what> '<path>' cannot be read (<cause>); it is kept as '<copy>'" + consequence.
void warn_unreadable_file(ProductGuiRuntimeState& state, const std::string& what, const std::string& path,
                          const std::string& cause, const std::string& copy, const std::string& consequence) {
  std::string text = "Hot Folder " + what + " '" + path + "' cannot be read (" + cause + ")";
  std::error_code ec;
  if (!copy.empty()) {
    text += "; it is kept as '" + copy + "'";
  } else if (std::filesystem::exists(path, ec)) {
    text += "; no copy of it could be kept";
  }
  text += consequence;
  state.push_message("[WARN] " + text);
  state.set_status_text(text);
}

void stop_holding_when_none_left(HotFolderRuntimeStore& store) {
  if (store.held_sources.empty() && store.held_ready_files.empty()) store.held_journal_copy.clear();
}

// A journal that parses but is not one (its root not an object, no
// "processed_sources" list) has lost its entries as surely as a cut one; so
// has a journal that is gone while files were recorded as processed before
// (the counters say so). A first run has no journal and no such evidence.
bool journal_lost_otherwise(const HotFolderRuntime& hotfolder, const HotFolderSettings& settings,
                            const std::string& journal, std::string* cause) {
  nlohmann::json root;
  bool missing = false;
  if (read_json_file(journal, kHotFolderStateCapBytes, root, nullptr, &missing)) {
    if (root.is_object() && root.contains("processed_sources") && root["processed_sources"].is_array()) return false;
    *cause = "it is not a journal: no \"processed_sources\" list";
    return true;
  }
  if (!missing) return false;
  if (settings.success_source_handling != HotFolderSuccessSourceHandling::keep_and_mark_processed ||
      settings.folder_path.empty()) {
    return false;  // the journal is only written for kept files
  }
  // Files seen or imported are no evidence: only files marked processed are.
  if (hotfolder.store().counters[counter_index(HotFolderCounterKind::marked_processed)] == 0) return false;
  *cause = "it is gone, though files were marked processed before";
  return true;
}

}  // namespace

void check_hotfolder_files_at_startup(RuntimeAreas& areas) {
  std::string cause;

  // The readers already fell back to their defaults and kept a copy; here
  // the operator is told, before any save replaces the file.
  const std::string history = hotfolder_history_path();
  if (hotfolder_json_file_damaged(history, kHotFolderHistoryCapBytes, &cause)) {
    warn_unreadable_file(areas.runtime_state(), "history", history, cause, keep_damaged_hotfolder_file(history),
                         "; the history starts empty.");
  }
  const std::string runtime_state = hotfolder_runtime_state_path();
  if (hotfolder_json_file_damaged(runtime_state, kHotFolderRuntimeStateCapBytes, &cause)) {
    warn_unreadable_file(areas.runtime_state(), "runtime state", runtime_state, cause,
                         keep_damaged_hotfolder_file(runtime_state),
                         "; pending automatic RIPs and deferred removals start empty.");
  }

  const std::string journal = hotfolder_state_path();
  if (!hotfolder_json_file_damaged(journal, kHotFolderStateCapBytes, &cause) &&
      !journal_lost_otherwise(areas.hotfolder(), areas.settings().hotfolder_settings(), journal, &cause)) {
    return;
  }
  const std::string copy = keep_damaged_hotfolder_file(journal);
  // Everything in the folder now may have been printed: it is held.
  std::vector<HotFolderHeldSource> present;
  if (!areas.settings().hotfolder_settings().folder_path.empty()) {
    present = list_hotfolder_sources_present(areas.settings().hotfolder_settings().folder_path);
  }
  const std::size_t held = areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    std::size_t added = 0;
    for (auto& source : present) {
      const std::string key = source.normalized_path;
      if (store.held_sources.emplace(key, std::move(source)).second) ++added;
    }
    store.held_journal_copy = copy.empty() ? journal : copy;
    return added;
  });
  // With its copy kept, the damaged journal gives way to an empty one, so the
  // next start does not take the same loss for a new one; the held files
  // stay held through the runtime state.
  std::error_code ec;
  if (!copy.empty() || !std::filesystem::exists(journal, ec)) (void)qor::save_hotfolder_state(HotFolderProcessedJournal{});
  areas.hotfolder().update_store(stop_holding_when_none_left);
  warn_unreadable_file(areas.runtime_state(), "journal", journal, cause, copy,
                       held == 0 ? std::string("; files already processed may be taken again.")
                                 : "; " + std::to_string(held) +
                                       " file(s) already in the watched folder are not ripped automatically until "
                                       "you release them (" + kReleaseHeldFilesWay + "); new files go on.");
}

void announce_held_hotfolder_sources(RuntimeAreas& areas) {
  const HotFolderRuntimeStore& store = areas.hotfolder().store();
  if (store.held_sources.empty()) return;
  areas.runtime_state().set_status_text(held_files_warning(store));
}

bool hold_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file) {
  enum class Hold { none, let_go, known, added };
  const bool auto_rip =
      areas.settings().hotfolder_settings().incoming_file_mode == HotFolderIncomingFileMode::auto_rip;
  const Hold hold = areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    const auto held = store.held_sources.find(file.normalized_path);
    if (held == store.held_sources.end()) return Hold::none;
    const bool same_version = held->second.size_bytes == file.size_bytes &&
                              held->second.last_write_unix_seconds == file.last_write_unix_seconds;
    if (!same_version || !auto_rip) {
      // Another version arrived, or nothing rips by itself: it goes on.
      store.held_sources.erase(held);
      stop_holding_when_none_left(store);
      return Hold::let_go;
    }
    const bool known = std::any_of(store.held_ready_files.begin(), store.held_ready_files.end(),
                                   [&](const HotFolderReadyFile& f) { return f.fingerprint == file.fingerprint; });
    if (known) return Hold::known;
    store.held_ready_files.push_back(file);
    return Hold::added;
  });
  if (hold == Hold::none) return false;
  if (hold == Hold::let_go) {
    save_hotfolder_runtime_state(areas);
    return false;
  }
  if (hold == Hold::added) {
    // One line per file would push the warning out of the log pane at every
    // start: the window shows the count lastingly, the maintenance view and
    // the log file name the files.
    Logger::info("Hot Folder holds until released (its journal was lost): ",
                 normalize_path_text(file.path.empty() ? file.normalized_path : file.path));
  }
  return true;
}

void forget_held_hotfolder_source(RuntimeAreas& areas, const HotFolderMissingSource& missing) {
  const bool forgot = areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    const std::size_t removed = std::erase_if(store.held_ready_files, [&](const HotFolderReadyFile& f) {
      return f.normalized_path == missing.path &&
             (missing.archive_fingerprint.empty() || f.fingerprint == missing.archive_fingerprint);
    });
    if (removed == 0) return false;
    store.held_sources.erase(missing.path);
    stop_holding_when_none_left(store);
    return true;
  });
  if (forgot) save_hotfolder_runtime_state(areas);
}

bool release_held_hotfolder_sources(RuntimeAreas& areas, std::string* error) {
  const HotFolderRuntimeStore& store = areas.hotfolder().store();
  if (store.held_sources.empty() && store.held_ready_files.empty()) {
    if (error != nullptr) *error = "No Hot Folder files are held.";
    return false;
  }
  HotFolderSaveScope saves(areas);
  const std::size_t count = std::max(store.held_sources.size(), store.held_ready_files.size());
  std::vector<HotFolderReadyFile> files = areas.hotfolder().update_store([](HotFolderRuntimeStore& held) {
    std::vector<HotFolderReadyFile> taken = std::move(held.held_ready_files);
    held.held_ready_files.clear();
    held.held_sources.clear();
    held.held_journal_copy.clear();
    return taken;
  });
  HotFolderEvent event;
  event.kind = HotFolderEventKind::other;
  event.level = HotFolderEventLevel::info;
  event.message = "Hot Folder held files released by operator: " + std::to_string(count) + ".";
  const std::string line = "[INFO] " + event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  areas.runtime_state().set_status_text("Hot Folder held files released.");
  save_hotfolder_runtime_state(areas);
  // Those the scan has not handed over yet are taken when it does.
  for (const auto& file : files) take_hotfolder_ready_file(areas, file);
  saves.close();
  return true;
}

}  // namespace qor::gui::runtime
