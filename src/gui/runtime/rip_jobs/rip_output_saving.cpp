// Saving the print files of RIP outputs to a chosen file or folder, on the UI
// thread; the records and rows are not changed.

#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace qor::gui::runtime {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// True when `target` exists and is the same file as `source`; false when it
// cannot be told.
bool same_existing_file(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(fs::status(target, ec)) || ec) return false;
  const bool same = fs::equivalent(source, target, ec);
  return !ec && same;
}

}  // namespace

bool save_selected_rip_output_file(const RipOutputs& outputs, const std::string& id, const std::string& path,
                                   std::string* error) {
  if (error != nullptr) error->clear();
  if (id.empty()) return fail(error, "No RIP output selected.");
  if (path.empty()) return fail(error, "No output file selected.");
  const auto record = outputs.records().find(id);
  if (record == outputs.records().end()) {
    return fail(error, "Selected RIP output is no longer available.");
  }
  if (record->second.output_paths.size() != 1) return fail(error, "Select one RIP output file to save.");

  const fs::path source(record->second.output_paths.front());
  std::error_code ec;
  const auto status = fs::status(source, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    return fail(error, "Source output is missing: " + source.string());
  }
  const fs::path target(path);
  if (same_existing_file(source, target)) return true;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(error, "Cannot create output folder: " + ec.message());
  }
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(error, "Cannot copy RIP output: " + ec.message());
  return true;
}

bool save_rip_outputs_to_folder(const RipOutputs& outputs, const std::vector<std::string>& ids,
                                const std::string& folder, std::string* error) {
  if (error != nullptr) error->clear();
  if (folder.empty()) return fail(error, "No output folder selected.");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error, "Cannot create output folder: " + ec.message());

  // Names written by this save: a second file of the same name is kept
  // beside the first, as stem + "_" + n + extension; files that were in the
  // folder before are overwritten.
  std::set<std::string> written;
  for (const auto& path : outputs.collect_rip_output_paths(ids)) {
    const std::string name = output_file_name(path);
    std::string chosen = name;
    for (int n = 2; written.count(chosen) != 0; ++n) {
      const fs::path as_path(name);
      chosen = as_path.stem().string() + "_" + std::to_string(n) + as_path.extension().string();
    }
    written.insert(chosen);
    const fs::path target = fs::path(folder) / chosen;
    // A file saved onto itself is in place already.
    if (same_existing_file(path, target)) continue;
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(error, "Cannot copy RIP output: " + ec.message());
  }
  return true;
}

}  // namespace qor::gui::runtime
