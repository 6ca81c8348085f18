#pragma once

// Ids, titles and the selection rule of the preparation list: free functions
// over rows and texts.

#include "gui/runtime/main_window_snapshot.h"

#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// The title, else the id, else "item".
std::string row_display_title(const qtui::PreparationRow& row);

// Tabs, line feeds and carriage returns become spaces, then white space is
// trimmed at both ends: a name typed by the operator on one line.
std::string single_line_text(std::string text);

// The message of a manual removal, from the rows before it: "Removed nest: "
// + title + " (" + its nest files + " file(s)).", "Removed from nest: " +
// title for a nest file, else "Removed from list: " + title.
std::string remove_rows_from_list(const qtui::PreparationRow& row, const std::vector<qtui::PreparationRow>& rows);

// The file id of a nest-file row: its id without "nestfile:" + the nest key
// of `parent_id` + ":", or the whole id when that prefix does not match.
std::string nestfile_id_for_row(const qtui::PreparationRow& row, const std::string& parent_id);

// "nest:" + key.
std::string make_nest_id(const std::string& nest_key);
// "nestfile:" + key + ":" + the id of the file row it came from.
std::string make_nestfile_id(const std::string& nest_key, const std::string& file_id);
// The id without a leading "nest:" (7 for nest:7); the whole id otherwise.
std::string nest_key_of(const qtui::PreparationRow& row);

// Erases the text when present, inserts it when absent; an empty text changes nothing.
void toggle_in_string_set(std::set<std::string>& set, const std::string& text);

// The ids, in order, that name an existing "file" row, each once.
std::vector<std::string> unique_row_ids(const std::vector<qtui::PreparationRow>& rows,
                                        const std::vector<std::string>& ids);

struct PreparationSelectionResult {
  std::set<std::string> ids;
  std::string nest_id;       // the first selected nest
  std::string nest_file_id;  // the first nest file that joined
};

// Unknown ids are skipped; nests and files join; a nest file joins only when
// its nest is not selected as well.
PreparationSelectionResult apply_selection_ids(const std::vector<qtui::PreparationRow>& rows,
                                               const std::vector<std::string>& ids);

}  // namespace qor::gui::runtime
