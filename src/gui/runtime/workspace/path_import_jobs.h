#pragma once

// A path import too large for one UI-thread turn: the archives are extracted
// and the sources expanded into pages on a task of their own, and the
// snapshot poll then appends the rows a bounded batch at a time, in the order
// the sources were given, finishing each folder and archive as the direct
// import does (nest, message ring, telemetry).

#include "gui/runtime/runtime_folders.h"
#include "imaging/import/managed_import_cache.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// A path import with an archive, or with this many files, goes through a job;
// a smaller one is done within the call.
inline constexpr std::size_t kPathImportJobFiles = 64;
// The rows one snapshot poll adds for the jobs (about 10 ms of UI time).
inline constexpr std::size_t kPathImportRowsPerPoll = 400;

// An archive extracted into the managed import cache, with the time the
// extraction took. A listing that throws is a failed extraction.
struct ExtractedZipImport {
  ManagedZipImportResult result;
  std::int64_t extract_ms = 0;
};
ExtractedZipImport extract_zip_for_import(const std::string& archive);

// One group of a path import, in the order its rows land: the direct files,
// then each folder, then each archive.
struct PathImportGroup {
  enum class Kind { direct_files, folder, zip_archive };
  Kind kind = Kind::direct_files;
  std::string path;                 // the folder or archive; empty for direct files
  std::vector<std::string> images;  // the direct files or the folder's images
  // Filled by the task: the pages of every image, and for an archive its extraction.
  std::vector<ImportSourceEntry> sources;
  ExtractedZipImport zip;
};

// Turns the groups' paths into pages, extracting archives first. Runs off
// the UI thread: it touches files only.
std::vector<PathImportGroup> prepare_path_import_groups(std::vector<PathImportGroup> groups);

// The folder scan behind a folder group (path_import.cpp): every regular file
// below `folder` whose name passes the supported-image test (ZIP archives are
// not collected), sorted byte-wise. Linked folders are not entered. A walk
// error logs "ProductGuiRuntimeMain: folder import scan failed for <folder>:
// <error>" and keeps what was found.
std::vector<std::string> list_folder_images_recursive(const std::string& folder);

// The folder without the "/" it may end in (the root stays "/"), so that its
// names are its own.
std::string without_trailing_separators(std::string folder);

// One path import in flight. The cursor (group, source, item) names the next
// page to become a row.
struct PathImportJob {
  std::future<std::vector<PathImportGroup>> prepared;
  std::future<void> runner;  // what the task launcher returned
  std::optional<std::vector<PathImportGroup>> groups;
  std::string failure;  // why the preparation gave no groups; empty when it did
  bool pdf_auto_nest_pages = true;  // the mode when the import was asked for
  std::string accepted_message;     // the call's answer, the status line once all rows are in
  std::size_t group = 0;
  bool group_started = false;  // the current group's extraction reported, its clock started
  std::size_t source = 0;
  std::size_t item = 0;
  std::vector<std::string> group_ids;   // rows of the current group so far
  std::vector<std::string> source_ids;  // rows of the current source so far
  std::vector<std::string> direct_ids;  // rows of the direct files, selected at the end
  std::size_t pages_done = 0;
  std::size_t pages_total = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point group_start;
};

}  // namespace qor::gui::runtime
