#pragma once

// Where a RIP output keeps its files, what its preview store files are
// called, the JSON form of a sheet label and the number inside a stored id.
// Free functions without state; the preview store writer calls them on a
// background thread.

#include "nesting/vector/preview_image.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qor::gui::runtime {

// ready_rip_outputs_dir() joined with make_ripout_id_token(output_id): the
// output's own folder, with its print file copies and its preview store.
std::filesystem::path rip_output_preview_store_path(const std::string& output_id);

// "sheet_<s+1>_item_<i+1>_<kind>.png" for the 0-based positions.
std::string rip_output_preview_raster_name(std::size_t sheet_index, std::size_t item_index, const std::string& kind);

// {"png": name} naming a raster file of the store, or JSON null for no name.
nlohmann::json raster_file_json(const std::string& name);

// The fourteen keys of a label; reading takes the default of each missing
// key and throws the JSON library's type error for a key of another type.
nlohmann::json write_sheet_label_json(const qtui::PreviewSheetLabel& label);
qtui::PreviewSheetLabel read_sheet_label_json(const nlohmann::json& value);

// The decimal number after the last ":" (leading white space skipped,
// reading stops at the first non-digit); 0 for an empty text, no ":",
// nothing after it, no digits or a number past 64 bits. Never throws.
std::uint64_t parse_stored_id(const std::string& text);

// The part after the last "/" or "\" of a path text.
std::string output_file_name(const std::string& path);

// The name the i-th (0-based) print file gets in its output's folder: its
// file name, or "output_<i+1>.prt" when that is empty.
std::string rip_output_copy_name(const std::string& path, std::size_t index);

// A print file that could not be kept in its output's folder: the path the
// output keeps instead, and why.
struct RipOutputCopyFailure {
  std::string path;
  std::string reason;
};

// Copies the print files into the output's folder and answers the copies'
// paths in order. An empty entry is skipped; an empty file name becomes
// "output_<i+1>.prt"; a name already present there becomes
// stem + "_<i+1>" + extension. Each copy is whole or absent (written beside
// its name, flushed and renamed); a print file of the temporary TCP output
// folder is removed once its copy is whole, so only the kept copy remains.
// A file that cannot be copied keeps its input path, and a folder that
// cannot be made keeps the whole input list; each such file is added to
// `failures` when given.
std::vector<std::string> make_rip_output_paths(const std::string& output_id, const std::vector<std::string>& paths,
                                               std::vector<RipOutputCopyFailure>* failures = nullptr);

// True when `path` names an entry directly inside the temporary TCP output
// folder (tcp_output_temp_dir()).
bool is_tcp_output_temp_file(const std::string& path);

// Where the print files of a job are after registration: `given` with each
// file of the temporary TCP output folder replaced by its kept path in
// `kept` (the record's paths, in the same order; when the counts differ,
// `given` as it is).
std::vector<std::string> paths_after_keeping(const std::vector<std::string>& given,
                                             const std::vector<std::string>& kept);

}  // namespace qor::gui::runtime
