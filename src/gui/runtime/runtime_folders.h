#pragma once

// Where the runtime keeps its RIP outputs and the print files it sends to the
// printer, what those files are called, and imported paths expanded into one
// item per PDF page. None of these keeps state; they run on the UI thread.

#include "settings/job_settings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::gui::runtime {

struct ImportPageItem {
  std::string path;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::string display_name;
};

struct ImportSourceEntry {
  std::string path;
  std::uint32_t page_count = 1;  // at least 1
  std::vector<ImportPageItem> items;
};

// <configuration folder of "ZELVO">/ready_rip_outputs, created when missing
// (a creation error is left to the file operations inside). Without a usable
// configuration folder the current folder stands in; throws the
// filesystem_error "current_path()" only when that cannot be read either.
std::filesystem::path ready_rip_outputs_dir();

// Bytes outside A-Z, a-z, 0-9, "-" and "_" become "_"; "ripout" when empty.
std::string make_ripout_id_token(const std::string& output_id);

// The print files bound for the printer: "<$TMPDIR or /tmp>/ZELVO-<uid>/tcp_output",
// private to this user. The temporary folder is shared, so that folder is
// used only when both levels are real directories of ours (mode 0700);
// otherwise "tcp_output" in the cache folder, with one warning. Never throws.
std::filesystem::path tcp_output_temp_dir();

// A running program's share of the temporary TCP output folder, which every
// program of this user uses whatever its settings folder: a shared lock on
// ".zelvo_in_use.lock" in it, held while the object lives (the kernel drops
// it when the process ends in any way). Not copyable.
class TcpOutputFolderUse {
 public:
  TcpOutputFolderUse();
  ~TcpOutputFolderUse();
  TcpOutputFolderUse(const TcpOutputFolderUse&) = delete;
  TcpOutputFolderUse& operator=(const TcpOutputFolderUse&) = delete;

  // True when no other program holds a share now: for that moment the lock
  // becomes exclusive, and it is shared again before this returns.
  bool sole_user() const;

  static constexpr const char* kLockFileName = ".zelvo_in_use.lock";

 private:
  int fd_ = -1;
};

// sanitize_output_base_name(base) ("rip_job" when empty) + "_" + job + "_" + clock.
std::string make_rip_job_file_name(std::uint64_t job_number, std::int64_t clock_ns, const std::string& base_name);

// The output base of a sheet job whose files are sent (no extension), and the
// whole path of one print file to send; both on the monotonic clock in ns.
std::string tcp_output_job_file_path(std::uint64_t job_number, const std::string& base_name);
std::string tcp_output_temp_file_path(std::uint64_t job_number, const JobSettings& job_settings, const char* suffix,
                                      const std::string& base_name);

// The file part after the last backslash (else the last "/"), with
// " p. <index+1>/<count>" from two pages on.
std::string import_page_item_name(const std::string& path, std::int32_t page_index, std::int32_t page_count);
// A PDF's pages from its page-count probe; a probe that fails counts as one
// page and logs a warning.
ImportSourceEntry make_import_source_entry(const std::string& path);
std::vector<ImportSourceEntry> expand_import_page_items(const std::vector<std::string>& paths);

}  // namespace qor::gui::runtime
