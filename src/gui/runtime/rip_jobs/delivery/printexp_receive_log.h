#pragma once

// Where PrintExp keeps what it received, found from the one folder the
// operator configured (its root, its "temp" or its "Log"), and its receive
// log "rp.log" read into one record per receive session. Only reads; never
// throws for file-system problems.

#include "gui/runtime/rip_jobs/delivery/printexp_records.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::gui::runtime {

inline constexpr std::uint64_t kPrintExpReceiveLogTailBytes = 4194304;  // only the end of a long log is read

// True with the capture folder (and the log folder when it exists) filled;
// false with "folder_empty", "folder_not_found" or "temp_folder_not_found"
// in `error` (when given). Both folders are cleared first.
bool resolve_printexp_capture_folder(const std::string& configured, std::string& capture_folder,
                                     std::string& log_folder, std::string* error);

// The sessions of "rp.log" at `path` in log order; empty for any problem.
std::vector<PrintExpReceiveRecord> read_printexp_receive_log(const std::string& path);

// The session named by a path through "temp\" or "temp/" in the line; empty when none.
std::string extract_receive_log_session(const std::string& line);
// The first digit run after each "=" (a "=" without digits after it ends the scan).
std::vector<std::uint64_t> parse_numbers_after_equals(const std::string& line);
// Every run of digits.
std::vector<std::uint64_t> parse_all_numbers(const std::string& line);

// The last `limit` bytes of the file (all of a smaller one); empty when it cannot be read.
std::string read_file_tail(const std::string& path, std::uint64_t limit);
// The last component as UTF-8.
std::string path_filename_utf8(const std::filesystem::path& path);

}  // namespace qor::gui::runtime
