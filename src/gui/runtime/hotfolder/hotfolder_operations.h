#pragma once

// The hot folder over the runtime's areas: the poll that imports ready files
// and queues automatic RIP jobs, the sources' life cycle (deferred removals,
// finishing a source), the operator actions, each answering false with a
// text in `error` (when given), and the dialog's door (its operation table
// and two diagnostics records). The settings, the service's start and stop,
// the start-up restore and the saves are in hotfolder_state_operations.h.
// UI thread only.

#include "gui/runtime/hotfolder/hotfolder_source_row.h"
#include "gui/runtime/hotfolder_link.h"
#include "gui/runtime/main_window_snapshot.h"
#include "hotfolder/hotfolder_dialog_diagnostics.h"
#include "hotfolder/hotfolder_dialog_ops.h"
#include "hotfolder/hotfolder_operator_actions.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_store.h"
#include "imaging/import/managed_import_cache.h"
#include "imaging/source_identity.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qor {
struct RipSettings;
}

namespace qor::gui::runtime {

class HotFolderRuntime;
class PreparationList;
class RuntimeAreas;
class SettingsInForce;

// The row kind an automatic RIP intent stands for: a nest, else a file.
inline qtui::PreparationRowKind intent_row_kind(HotFolderIntentKind kind) {
  return kind == HotFolderIntentKind::nest ? qtui::PreparationRowKind::nest : qtui::PreparationRowKind::file;
}

// The per-refresh poll of the hot-folder inbox (hotfolder/hotfolder_poll.cpp).
void poll_hotfolder(RuntimeAreas& areas);
// The rows a ready file added, in list order; none for a source already in
// the list (counted as a duplicate) or an import that added nothing.
std::vector<std::string> import_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file);
bool is_hotfolder_source_loaded(const RuntimeAreas& areas, const HotFolderReadyFile& file);
// New nests and file rows, else the nests that new nest files joined.
std::vector<std::string> select_hotfolder_rip_targets(const PreparationList& preparation,
                                                      const std::vector<std::string>& new_ids);
SourceIdentitySnapshot source_identity_for_row(const RuntimeAreas& areas,
                                               const qtui::PreparationRow& row);
// False for an empty id, a key already pending, or a full backlog.
bool enqueue_hotfolder_intent(RuntimeAreas& areas, HotFolderPendingIntent intent,
                              const std::string& label);
// Why the hot folder rips nothing by itself now (empty: it may): without
// the one-program guard (`guard_missing` says why), or on settings nobody
// chose. Arriving files are still added to the list.
std::string hotfolder_auto_rip_hold(const SettingsInForce& settings, const std::string& guard_missing);
// Why nothing automatic (RIP or send) starts now (empty: it may): the record
// that would say it was printed cannot be written. Intents wait meanwhile.
std::string hotfolder_records_hold(const RuntimeAreas& areas);
// While a record cannot be written, tries it again (once a second); once
// both are written, the automatic sends held back and the automatic RIPs go on.
void retry_unsaved_hotfolder_records(RuntimeAreas& areas);
// Hands the pending intents to start_rip_for_selection while no RIP runs,
// no pre-RIP step is pending and the service is not paused.
void queue_hotfolder_auto_rip(RuntimeAreas& areas);
// At the close, before the runtime state is saved: the hot-folder rows of
// the RIP jobs the close stops (pending, waiting or running) get their
// intents back, so the next start rips them.
void keep_intents_of_stopped_hotfolder_rips(RuntimeAreas& areas);

// The runtime's side of the hot-folder source lifecycle
// (hotfolder/hotfolder_source_lifecycle.cpp).
enum class HotFolderSourceAction { delete_source, mark_processed };
// The preparation rows backed by a hot-folder source, in list order.
std::vector<HotFolderSourceBackedRow> collect_source_backed_rows(RuntimeAreas& areas);
// Archive fingerprints of the source-backed rows (collect_source_backed_rows)
// outside `excluded`.
std::set<std::string> collect_managed_import_dirs(const std::vector<HotFolderSourceBackedRow>& rows,
                                                  const std::set<std::string>& excluded);
// A vanished source: its rows go now, or wait while their RIP job runs.
void defer_hotfolder_source_removal(RuntimeAreas& areas, const HotFolderMissingSource& missing);
// File removals whose row no RIP job uses, and every archive removal, are
// checked again: a source that is back keeps its rows, any other verdict
// removes them (without finishing their sources). Then the runtime state is saved.
void apply_deferred_hotfolder_source_removals(RuntimeAreas& areas);
// Deletes the source or records it as processed, reports the outcome in
// the message ring and, on success, counts it and saves the runtime state.
// A file replaced by another version since is left alone and not counted.
bool finalize_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file,
                                   HotFolderSourceAction action, const std::string& reason);
// Finishes the hot-folder sources of rows that are about to be removed
// (deleted or marked processed as the settings say); rows without a
// hot-folder source are passed over.
void finalize_runtime_hotfolder_sources_for_removed_rows(RuntimeAreas& areas,
                                                         const std::set<std::string>& row_ids,
                                                         const std::string& reason);

// The hot-folder source versions that removing the row (a nest with its
// files) after its RIP finishes: what its output was made from.
std::vector<HotFolderProcessedSource> hotfolder_sources_of_row(RuntimeAreas& areas, const std::string& row_id);
// The table through which the preparation list, the RIP jobs and the printer
// send reach the hot folder: these operations over `areas`.
HotFolderLink make_hotfolder_link(RuntimeAreas& areas);

// The operator actions.
bool pause_hotfolder_service(RuntimeAreas& areas, std::string* error = nullptr);
// Resumes, asks for a scan and hands the waiting intents to the automatic RIP.
bool resume_hotfolder_service(RuntimeAreas& areas, std::string* error = nullptr);
// Refused while a RIP job runs.
bool flush_deferred_hotfolder_removals(RuntimeAreas& areas, std::string* error = nullptr);
// Refused while the stale-intent TTL is 0.
bool drop_stale_hotfolder_intents(RuntimeAreas& areas, std::string* error = nullptr);
bool reset_hotfolder_counters(RuntimeAreas& areas, std::string* error = nullptr);
bool reset_hotfolder_perf_stats(RuntimeAreas& areas, std::string* error = nullptr);
bool prune_hotfolder_managed_imports(RuntimeAreas& areas, std::string* error = nullptr);
bool clear_hotfolder_processed_journal(RuntimeAreas& areas, std::string* error = nullptr);
// Operator action 0..9 through a fresh bridge table, as the dialog asks.
bool execute_hotfolder_operator_action(RuntimeAreas& areas, std::int32_t action,
                                       std::string* error = nullptr);

HotFolderDialogOps make_runtime_hotfolder_dialog_ops(RuntimeAreas& areas);
HotFolderOperatorBridgeHandlers make_runtime_hotfolder_operator_bridge_handlers(RuntimeAreas& areas);
// Refreshes the store's counters and telemetry from a running service.
HotFolderDialogDiagnostics make_hotfolder_dialog_diagnostics(HotFolderRuntime& hotfolder,
                                                             const HotFolderSettings& settings);
// The hot folder's state with the settings in force and the output folder
// the RIP settings give.
HotFolderRuntimeDiagnostics collect_hotfolder_runtime_diagnostics(const HotFolderRuntime& hotfolder,
                                                                  const HotFolderSettings& settings,
                                                                  const RipSettings& rip_settings);

}  // namespace qor::gui::runtime
