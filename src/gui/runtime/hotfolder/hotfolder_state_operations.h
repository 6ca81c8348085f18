#pragma once

// The hot-folder runtime's state over the runtime's areas: the settings in
// force and the watching service's start and stop, the start-up restore and
// reconcile, the event history and the three file saves (batched while a
// save scope is open, hotfolder_save_scope.h). UI thread only.

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_store.h"
#include "hotfolder/hotfolder_settings.h"

#include <string>
#include <vector>

namespace qor::gui::runtime {

class HotFolderRuntime;
class RuntimeAreas;

// The hot-folder settings come into force, and the state's copies of the
// PDF page nesting and archive auto-RIP switches follow them.
void apply_hotfolder_settings(RuntimeAreas& areas, HotFolderSettings settings);
// Applies the runtime's hot-folder settings: stops the watching service
// when hot folders are off or have no folder, else hands them to the
// service, creating and starting it when there is none.
void sync_hotfolder_service_runtime(RuntimeAreas& areas);
// Stops the watching service and takes its journal back, then saves the
// runtime state.
void stop_hotfolder_service(RuntimeAreas& areas);

// The saved hot-folder runtime state read back at start, and the start-up
// reconciliation of its intents with the rows (hotfolder/hotfolder_service_runtime.cpp).
void restore_runtime_hotfolder_state(RuntimeAreas& areas);
// After the RIP output list is restored and before the service starts: a
// source version that an output names was printed, whatever the journal
// says. Restored rows of it leave the list, and the source is finished as
// the settings say (recorded in the journal, or deleted when it is still
// that version), so it is never ripped again.
void take_printed_sources_from_outputs(RuntimeAreas& areas);
void reconcile_hotfolder_at_startup(RuntimeAreas& areas);

// The store's snapshot now, with the service's status when one runs.
HotFolderRuntimeState current_hotfolder_runtime_state(const HotFolderRuntime& hotfolder);
// Stamps a non-positive time with now, keeps the event among the recent
// ones, saves the history and makes a message the last history entry.
void record_hotfolder_event(RuntimeAreas& areas, HotFolderEvent event);
// A finished RIP job's print files join the recent RIP outputs (the newest
// 40), then the runtime state is saved.
void persist_hotfolder_state_after_rip(RuntimeAreas& areas, const std::vector<std::string>& output_paths,
                                       const std::string& job_text, bool output_path_changed);

// Writes "hotfolder_history.json" from the recent-event list (deferred
// while a save scope is open).
void save_hotfolder_history(RuntimeAreas& areas);
// Writes "hotfolder_runtime_state.json" (deferred while a save scope is
// open); a failed write leaves a warning in the message ring.
void save_hotfolder_runtime_state(RuntimeAreas& areas);
// Writes "hotfolder_state.json" from the runtime's journal copy (used while
// no hot-folder service runs); false with a text when it was not written.
bool save_hotfolder_state(const HotFolderRuntime& hotfolder, std::string* error);

}  // namespace qor::gui::runtime
