#pragma once

// Before a program file of the installation is replaced: can it be replaced
// at all, and who holds it? A file counts as held when it cannot be opened
// for writing (ETXTBSY while it runs), when a write lease is refused
// (another process has it open) or when the /proc pass finds another process
// with a descriptor, a mapping or the program itself on it.

#include "platform/process_table.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::updater {

struct LockOwner {
  std::uint32_t pid = 0;
  std::string name;  // program file name, else comm
  bool service = false;  // its cgroup names a systemd "*.service" unit
  std::string service_name;
  bool in_main_process_tree = false;
  std::string image_path;  // /proc/<pid>/exe as the pass read it; may be empty
  bool runs_or_maps = false;  // executes or maps the file (not only a descriptor)
};

struct LockProbeResult {
  bool unlocked = true;
  std::string reason;
  std::uint32_t code = 0;  // errno
  std::string message;
  std::vector<LockOwner> owners;
  bool owner_query_succeeded = false;
  std::string owner_query_error;
};

using ProcessParentMap = std::map<std::uint32_t, std::uint32_t>;

// Null means the system's /proc table.
bool probe_target_locks(const std::string& target, std::uint32_t main_pid, LockProbeResult& result,
                        std::string* error = nullptr, ProcessTable* table = nullptr);

// Every target in one /proc pass; results in the targets' order.
std::vector<LockProbeResult> probe_targets_locks(const std::vector<std::string>& targets, std::uint32_t main_pid,
                                                 ProcessTable* table = nullptr);

// The other processes holding the file. Fails (with "/proc scan failed,
// code=<errno>") only when /proc itself cannot be read.
bool query_restart_manager_owners(const std::string& path, std::uint32_t main_pid, std::vector<LockOwner>& owners,
                                  std::string* error = nullptr, ProcessTable* table = nullptr);

ProcessParentMap snapshot_process_tree(ProcessTable* table = nullptr);

// The owner or one of its at most 127 ancestors is the main program.
bool is_in_main_process_tree(std::uint32_t pid, std::uint32_t main_pid, const ProcessParentMap& parents);

std::string classify_lock_reason(const LockProbeResult& result);
std::string describe_lock_owner(const std::vector<LockOwner>& owners);
std::string describe_lock_probe_failure(const std::string& target, const LockProbeResult& result, int attempts);

}  // namespace qor::updater
