#pragma once

// Which processes hold given files, from one pass over /proc: the open
// descriptors (/proc/<pid>/fd), the mapped files (/proc/<pid>/maps; a
// mapped library holds no descriptor) and the program itself
// (/proc/<pid>/exe). Files are matched by device and inode. The table is
// an interface so that tests can stand in a process list of their own
// (tests run as root and see every process).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;  // as the caller named it; maps lines are matched by path too
};

// stat() of the path; false when it cannot be read.
bool file_identity_of(const std::string& path, FileIdentity& identity);

enum class FileHoldKind { descriptor, mapping, executable };

struct FileHold {
  std::size_t file_index = 0;  // into the list the scan was asked for
  FileHoldKind kind = FileHoldKind::descriptor;
};

struct ProcessRecord {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;  // field 4 of /proc/<pid>/stat
  std::string exe_path;          // " (deleted)" removed; empty when unreadable
  std::string comm;
  std::string service_unit;  // the "*.service" unit of its cgroup, or empty
  std::vector<FileHold> holds;
};

struct ProcessScan {
  bool ok = false;  // false only when /proc itself cannot be read
  int error = 0;    // the errno of that failure
  std::vector<ProcessRecord> processes;  // every readable process
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // One pass over every process; `holds` name only the asked files.
  virtual ProcessScan scan(const std::vector<FileIdentity>& files) = 0;
};

// The /proc table of this machine. Processes that vanish or cannot be read
// (other users') during the pass are skipped.
ProcessTable& system_process_table();

// "sleep" for "/usr/bin/sleep", else the comm name.
std::string process_display_name(const ProcessRecord& record);

}  // namespace qor
