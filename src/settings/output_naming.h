#pragma once

// Where a job's print files go and what they are called: the custom output
// folder check, Windows-safe base names (the files are shared with Windows
// machines), the files a job will write, and collision-free paths for a batch.

#include "settings/print_modes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct RipSettings;

struct OutputPathPlanEntry {
  bool single_file = true;          // true: writes output_path; false: one file per sheet from output_base
  std::string output_path;          // file of a single-file job
  std::string output_base;          // folder and base name of a sheet job, no extension
  std::uint64_t sheet_count = 1;    // 0 counts as 1
  std::string extension = ".prt";   // of a sheet job's files, with its dot
  bool path_changed = false;        // out
  bool existing_file_in_way = false;  // out
};

// Custom folder off: the source's parent folder ("." when it has none).
// On: the configured folder, created when missing.
bool check_custom_output_folder(std::string_view source_path, const RipSettings& settings, std::string& folder,
                                std::string* error);
// Folder joined with the sanitised base name (or the source's stem), no extension.
bool resolve_job_output_location(std::string_view source_path, std::string_view base_name,
                                 const RipSettings& settings, std::string& output_base, std::string* error);
// The same with the target's print-file extension.
bool resolve_job_output_file(std::string_view source_path, std::string_view base_name, const RipSettings& settings,
                             const PrinterTarget& target, std::string& output_file, std::string* error);

std::string output_stem_of_path(std::string_view path);   // never empty
std::string sanitize_output_base_name(std::string_view name);  // never empty

std::vector<std::string> planned_output_files(const OutputPathPlanEntry& entry);
// Absolute, lexically normal path text. Linux file systems are case-sensitive,
// so letter case is kept.
std::string output_path_key(std::string_view path);

// True when a file, folder or link stands at the path.
using OutputPathExistsProbe = std::function<bool(const std::string& path)>;
void deconflict_output_paths(std::vector<OutputPathPlanEntry>& entries);
void deconflict_output_paths(std::vector<OutputPathPlanEntry>& entries, const OutputPathExistsProbe& exists);

std::string numbered_output_file_path(std::string_view path, std::uint64_t number);
std::string numbered_output_base_path(std::string_view path, std::uint64_t number);
std::string suffixed_output_file_path(std::string_view path, std::string_view text);
std::string suffixed_output_base_path(std::string_view path, std::string_view text);
// "auto_" + the monotonic clock in nanoseconds + "_" + n.
std::string auto_timestamp_output_name(std::uint64_t n);

}  // namespace qor
