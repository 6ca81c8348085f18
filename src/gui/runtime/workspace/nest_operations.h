#pragma once

// The nests of the preparation list as the runtime service changes them:
// files moving into and out of nests, ungrouping, the removal of rows, the
// re-keying of what is kept per row id as a row's id changes, the nests'
// names, targets and texts. Every store kept per row id follows a row whose
// id changes, or goes with it, through workspace/row_keyed_state.h.
// UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/workspace/nest_targets.h"

#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

// Nests (workspace/nests.cpp, workspace/nest_naming.cpp, workspace/add_to_nest.cpp).
// Moves the requested file rows into a new nest, numbered from
// next_row_number (drawn even when nothing moves); answers the new nest-file
// ids in request order, empty when no file row was named.
std::vector<std::string> move_files_to_nest(RuntimeAreas& areas, const std::vector<std::string>& file_ids,
                                            const std::string& title, bool expanded, bool refresh_preview);
// The file row comes back under its old id at the end of the list; a nest
// left without files goes.
qtui::CommandResult remove_file_from_nest(RuntimeAreas& areas, const std::string& nest_file_id);
// The same without a selection or a message, for a file its nest's RIP
// left out: the card keeps `reason` as its detail text (a file the reader
// refused keeps its cause). Answers the file row's id, empty when there
// was no such nest file.
std::string take_file_out_of_nest(RuntimeAreas& areas, const std::string& nest_file_id, const std::string& reason);
// A drag of preparation rows onto a row: into the nest it names, or out of their nests.
qtui::CommandResult move_rows_out_of_nest(RuntimeAreas& areas, const std::vector<std::string>& row_ids,
                                          const std::string& target_id);
// The nest's files return to the end of the list as file rows, in their order.
qtui::CommandResult ungroup_nest(RuntimeAreas& areas, const std::string& nest_id);
// Removes the row (a nest with its nest files, a nest file's emptied nest)
// and everything kept under the removed ids; with the flag the hot-folder
// sources of the removed ids are finished first. True when a row went.
bool remove_preparation_row(RuntimeAreas& areas, const std::string& id, const std::string& reason,
                            bool finalize_hotfolder_sources);
// Re-keys what the stores hold under `old_id` when a file enters a nest, or
// a nest is ungrouped; the job-settings override stays where it is.
void update_nest_membership(RuntimeAreas& areas, const std::string& old_id, const std::string& new_id);
// "GangSheet MM.DD - n": the first number above those of today's nests and outputs.
std::string default_gang_sheet_name(const RuntimeAreas& areas);
// One {key, title} per nest row, in list order.
std::vector<NestTarget> list_nest_targets(const RuntimeAreas& areas);
// A file or nest-file row moves into the nest of `nest_key` (a new nest
// numbered from next_row_number when empty), keeping its file id; the nest
// becomes the selection. `announce` gives the status line and message.
qtui::CommandResult add_to_nest(RuntimeAreas& areas, const std::string& row_id,
                                const std::string& nest_key, bool announce);
// Every nest row's copies text becomes its nest-file count ("1 file",
// "N files"), an empty nest mode the default one, the subtitle its mode
// (workspace/nest_rows.cpp).
void refresh_nest_subtitles(RuntimeAreas& areas);

}  // namespace qor::gui::runtime
