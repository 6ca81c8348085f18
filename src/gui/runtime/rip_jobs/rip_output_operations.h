#pragma once

// The RIP output list as operations over the runtime's areas: registering
// finished jobs, the rows and their groups, removing outputs, the send flags,
// the state file across restarts and the clean-up at start and exit, saving
// print files out of the list, and the list's selection. The records and
// their rows (each group followed by its children) are the RIP outputs'
// (rip_jobs/rip_outputs.h).
// Ids are "ripout:" + next_row_number; children made from a group's files are
// the group id + ":sheet:" + n. UI thread only: the preview-store writes run
// on threads of their own and reach nothing here.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "imaging/import/managed_import_cache.h"
#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {
struct RipSettings;
}

namespace qor::gui::runtime {

class RipOutputs;
class RuntimeAreas;
class TcpOutputFolderUse;
struct RipOutputCopyFailure;
struct RuntimeRipJobCompletion;
struct RuntimeRipOutputRecord;

// The records and rows (rip_jobs/rip_output_records.cpp).
// Registers a finished job's print files: one standalone output, or a group
// with one child per file. Empty when there is no file (nothing registered).
// With `auto_send` the output is marked for the automatic send, and it
// names the hot-folder source versions it was made from, in the same write
// of the state file that first lists it.
std::string register_rip_output_group(RuntimeAreas& areas, const std::string& title,
                                      const std::vector<std::string>& output_paths,
                                      const std::vector<qtui::PreviewSheet>& preview_sheets,
                                      const std::string& state_text, bool sendable, bool save_to_folder,
                                      std::uint64_t order_index, bool auto_send = false,
                                      const std::vector<HotFolderProcessedSource>& sources = {});
// One record and its row; the files are copied into the output's folder
// with `copy_files` unless the output is saved to a folder.
std::string register_rip_output_child(RuntimeAreas& areas, const std::string& title,
                                      const std::vector<std::string>& output_paths,
                                      const std::vector<qtui::PreviewSheet>& preview_sheets,
                                      const std::string& state_text, bool sendable, bool save_to_folder,
                                      const std::string& kind, const std::string& parent_id, std::int32_t child_count,
                                      std::uint64_t order_index, bool persist, bool copy_files);
// Registers the sheets a printer-bound job finished before it failed or
// was cancelled as an output like any other, its rows named by the job's
// sheet numbers and saying which sheets were written; never sent
// automatically. Empty when the job kept no sheet.
std::string register_kept_sheets_output(RuntimeAreas& areas, const RuntimeRipJobCompletion& completion);
// The sheet sizes of output rows in the display units of the settings in
// force and the window's language, as they are now (RipOutputs::rebuild_rip_output_rows,
// rip_output_row_detail).
SheetSizeText rip_output_sheet_sizes(const RuntimeAreas& areas);
// Removes the outputs, a group's children with it, their records, rows and
// folders (a folder that is a link loses the link only), rebuilds the groups
// that lost children, fixes the selection and the preview, and saves the
// state. Waits for running preview-store writes before deleting a folder.
// True when a record or row went.
bool remove_rip_outputs(RuntimeAreas& areas, const std::vector<std::string>& ids);
// The send flags of rows and records for the output target in force
// (RipOutputs::refresh_send_flags). True when a flag changed (then the
// revision grows, and with `persist` the state is saved).
bool refresh_rip_output_send_flags(RuntimeAreas& areas, bool persist);
// Says in the message log, the log file and a notice that a registration
// could not keep these print files in its output's folder.
void report_rip_output_copy_failures(RuntimeAreas& areas, const std::string& title,
                                     const std::vector<RipOutputCopyFailure>& failures);

// The state file "state.json" of the ready outputs folder
// (rip_jobs/rip_output_state.cpp). Written atomically; a damaged file
// gives the outputs before its fault and is kept as "state.json.bad" (or
// "state.json.<n>.bad" beside an older one).
void save_rip_outputs_state(RuntimeAreas& areas);
void restore_rip_outputs_state(RuntimeAreas& areas);
// After a damaged state file: every print file in an output folder that
// no restored record holds becomes a "Ready" output of its own, its detail
// saying why.
void adopt_unheld_rip_output_files(RuntimeAreas& areas);
// Start-up clean-up after a run that ended without its own: removes the
// temporary files of atomic writes whose writer is gone (in the settings
// folder, the ready outputs folder and its output folders), the output
// folders of this program's naming that no restored record references and
// the temporary print files no record holds; logs each removal.
void remove_leftovers_of_earlier_runs(RuntimeAreas& areas);
// The print files in the temporary TCP output folder that no record holds
// (an earlier run's, or this run's at its end), each removed with a log
// line; only while no other running program uses that folder (`folder_use`).
void remove_unheld_tcp_output_files(const RipOutputs& outputs, const TcpOutputFolderUse& folder_use,
                                    const char* when);

// Saving print files out of the list (rip_jobs/rip_output_saving.cpp);
// false with the reason in `error`.
bool save_selected_rip_output_file(const RipOutputs& outputs, const std::string& id, const std::string& path,
                                   std::string* error);
bool save_rip_outputs_to_folder(const RipOutputs& outputs, const std::vector<std::string>& ids,
                                const std::string& folder, std::string* error);

// Names and choices around finished outputs (rip_jobs/rip_output_names.cpp).
// The path the save dialog proposes for one output, UTF-8: its first print
// file's name, in the custom output folder of `settings` when one is set.
std::string suggested_rip_output_save_path(const RipOutputs& outputs, const RipSettings& settings,
                                           const std::string& id);
// The output list's selection: the first id is the current output, whose
// preview sheets the preview shows; a selection there clears the
// preparation selection.
qtui::CommandResult set_rip_output_selection(RuntimeAreas& areas,
                                             const std::vector<std::string>& output_ids);

}  // namespace qor::gui::runtime
