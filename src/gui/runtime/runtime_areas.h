#pragma once

// The runtime's areas as its operations see them: the preparation list, the
// row stores, the workspace's previews, the RIP jobs and outputs, the
// hot-folder runtime, the settings in force, the update state, the state hub,
// the row numbers and the command tables, each reached through an accessor.
// The runtime service (product_runtime_service.h) owns them and is one of
// these; an operation takes the areas and includes the headers of those it
// uses, so a hot-folder operation does not parse the preview code.
//
// UI thread only, like the service; where an area may be called from another
// thread its own header says so (the hot-folder inbox, the update manager).

#include <string>

namespace qor::qtui {
struct CommandResult;
struct UiWindowContext;
enum class UiLanguage : int;
}  // namespace qor::qtui

namespace qor::gui::runtime {

class HotFolderRuntime;
struct HotFolderLink;
class MetadataProbeCache;
class PathImports;
class PreparationList;
class ProductGuiCommandRouter;
class ProductGuiRuntimeState;
class RipJobs;
class RipOutputs;
class RowNumbers;
class RowStores;
class SettingsInForce;
class TcpOutputFolderUse;
class UpdateRuntime;
class WorkspacePreviews;
class WorkspaceSessionWriter;
struct WorkspaceLink;
struct ProductGuiCommandHandlers;
struct ProductGuiInteractionHandlers;
struct ProductGuiSideEffectPlan;
struct ProductGuiSideEffectRuntimeAdapters;
struct RuntimeHooks;
struct RuntimeSeams;

class RuntimeAreas {
 public:
  RuntimeAreas(const RuntimeAreas&) = delete;
  RuntimeAreas& operator=(const RuntimeAreas&) = delete;

  // The preparation list: the rows in order, their index and marks, and the
  // only door to a mutable row (workspace/preparation_list.h). A row is
  // edited through preparation().edit(id), or marked there when something its
  // shown form is made from changed (its file metadata, size, crop, job
  // settings, a RIP).
  PreparationList& preparation() { return *parts_.preparation; }
  const PreparationList& preparation() const { return *parts_.preparation; }
  // The RIP outputs: the output list's rows and records behind their doors,
  // state-file flags, the printer send and its queue, and the only door to a
  // row's send state (rip_jobs/rip_outputs.h).
  RipOutputs& rip_outputs() { return *parts_.rip_outputs; }
  const RipOutputs& rip_outputs() const { return *parts_.rip_outputs; }
  // This program's share of the temporary TCP output folder, taken when the
  // service is built: whether another running program uses it too
  // (runtime_folders.h).
  const TcpOutputFolderUse& tcp_output_folder_use() const { return *parts_.tcp_output_folder_use; }
  // The hot-folder runtime: the service, the journal copy, the store, the
  // inbox, the save batch and the archives being extracted
  // (hotfolder/hotfolder_runtime.h).
  HotFolderRuntime& hotfolder() { return *parts_.hotfolder; }
  const HotFolderRuntime& hotfolder() const { return *parts_.hotfolder; }
  // What the areas below the hot folder ask of it (hotfolder_link.h).
  const HotFolderLink& hotfolder_link() const { return *parts_.hotfolder_link; }
  // The workspace's previews: the shown sheets, the nesting preview, the
  // file previews, the image caches and their tasks
  // (workspace/previews/workspace_previews.h).
  WorkspacePreviews& workspace() { return *parts_.workspace; }
  const WorkspacePreviews& workspace() const { return *parts_.workspace; }
  // What the workspace asks of the areas above it: the RIP output list's
  // titles and a row's job settings dialog (workspace/workspace_link.h).
  const WorkspaceLink& workspace_link() const { return *parts_.workspace_link; }
  // What is kept per row id: sizes, job settings, file metadata, the preview
  // effects a row is in, their settings and crops (workspace/row_stores.h).
  RowStores& row_stores() { return *parts_.row_stores; }
  const RowStores& row_stores() const { return *parts_.row_stores; }
  // The RIP jobs: the pre-RIP guard, the waiting and running jobs, the rows
  // they hold, the last RIP's folder files and problem (rip_jobs/rip_jobs.h).
  RipJobs& rip_jobs() { return *parts_.rip_jobs; }
  const RipJobs& rip_jobs() const { return *parts_.rip_jobs; }
  // The update state: the update manager under its lock, the updater's
  // launch claim, the startup update check and the AI-pack install
  // (update_runtime.h).
  UpdateRuntime& updates() { return *parts_.updates; }
  const UpdateRuntime& updates() const { return *parts_.updates; }
  // The settings in force: the RIP and hot-folder settings, what is taken
  // from them, the note of defaults nobody chose (the output "File", beside
  // the artwork, until the operator's settings are applied) and the broken
  // settings files already told of, once per load (settings_in_force.h).
  SettingsInForce& settings() { return *parts_.settings; }
  const SettingsInForce& settings() const { return *parts_.settings; }
  // Why this program runs without its one-program guard (empty: it holds
  // it), taken when the service is built; the hot folder's automatic RIP
  // waits while it is set.
  const std::string& program_guard_missing_reason() const { return *parts_.program_guard_missing; }
  // The seams the service copied when it was built (runtime_seams.h).
  const RuntimeSeams& seams() const { return *parts_.seams; }
  // The clocks and the nest-build hook; tests set their own (runtime_hooks.h).
  RuntimeHooks& hooks() { return *parts_.hooks; }
  const RuntimeHooks& hooks() const { return *parts_.hooks; }
  // The numbers of new rows, nests, RIP outputs and jobs (row_numbers.h).
  RowNumbers& row_numbers() { return *parts_.row_numbers; }
  const RowNumbers& row_numbers() const { return *parts_.row_numbers; }
  // The dispatcher core behind the window's slots, and the tables it runs
  // (command_router.h, interaction_routing.h, side_effects.h).
  ProductGuiCommandRouter& command_router() { return *parts_.command_router; }
  // Read-only, for the language the router answers with.
  const ProductGuiCommandRouter& command_router() const { return *parts_.command_router; }
  const ProductGuiCommandHandlers& command_handlers() const { return *parts_.command_handlers; }
  const ProductGuiInteractionHandlers& interaction_handlers() const { return *parts_.interaction_handlers; }
  const ProductGuiSideEffectRuntimeAdapters& side_effect_adapters() const { return *parts_.side_effect_adapters; }
  // The state hub: status line, message ring, events, notices, selections
  // and the rows of the last snapshot (runtime_state.h says who may call what).
  ProductGuiRuntimeState& runtime_state() { return *parts_.runtime_state; }
  const ProductGuiRuntimeState& runtime_state() const { return *parts_.runtime_state; }
  // Probe results of files kept across restarts; saved with the session
  // (workspace/previews/metadata_probe_cache.h).
  MetadataProbeCache& metadata_probe_cache() { return *parts_.metadata_probe_cache; }
  // The writer of the saved workspace and the note of what it was last
  // handed (workspace/workspace_session_writer.h).
  WorkspaceSessionWriter& session_writer() { return *parts_.session_writer; }
  // The path imports in flight, oldest first (workspace/path_imports.h;
  // import_paths starts them and the poll adds their rows, path_import.cpp).
  PathImports& path_imports() { return *parts_.path_imports; }
  const PathImports& path_imports() const { return *parts_.path_imports; }

  // The language the window speaks, as the command router answers it.
  qtui::UiLanguage ui_language() const;
  // Carries out one side-effect plan (main_command_executor.cpp).
  qtui::CommandResult execute_main_command(const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context);

 protected:
  // Where each area lives; the owner's members, whose addresses are taken
  // before they are built and read only after.
  struct Parts {
    PreparationList* preparation = nullptr;
    RipOutputs* rip_outputs = nullptr;
    const TcpOutputFolderUse* tcp_output_folder_use = nullptr;
    HotFolderRuntime* hotfolder = nullptr;
    const HotFolderLink* hotfolder_link = nullptr;
    WorkspacePreviews* workspace = nullptr;
    const WorkspaceLink* workspace_link = nullptr;
    RowStores* row_stores = nullptr;
    RipJobs* rip_jobs = nullptr;
    UpdateRuntime* updates = nullptr;
    SettingsInForce* settings = nullptr;
    const std::string* program_guard_missing = nullptr;
    const RuntimeSeams* seams = nullptr;
    RuntimeHooks* hooks = nullptr;
    RowNumbers* row_numbers = nullptr;
    ProductGuiCommandRouter* command_router = nullptr;
    const ProductGuiCommandHandlers* command_handlers = nullptr;
    const ProductGuiInteractionHandlers* interaction_handlers = nullptr;
    const ProductGuiSideEffectRuntimeAdapters* side_effect_adapters = nullptr;
    ProductGuiRuntimeState* runtime_state = nullptr;
    MetadataProbeCache* metadata_probe_cache = nullptr;
    WorkspaceSessionWriter* session_writer = nullptr;
    PathImports* path_imports = nullptr;
  };
  explicit RuntimeAreas(const Parts& parts) : parts_(parts) {}
  ~RuntimeAreas() = default;
  // Another owner's areas, for a second view of the same state.
  static const Parts& parts_of(const RuntimeAreas& areas) { return areas.parts_; }

 private:
  Parts parts_;
};

}  // namespace qor::gui::runtime
