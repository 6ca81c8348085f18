/*
 * Finds out whether files can be replaced and, if not, which processes hold them. Each existing
 * target is first opened for writing and tested with a lease, then one process scan covers all of
 * them and its holds are matched back to the targets by index. Owners found in the scan override
 * the result of the open test. The final code and owners are then turned into a reason word, and
 * the describe functions format them for messages.
 */
#include "apps/updater/internal/updater_lock_probe.h"

#include "platform/file_probe.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::updater {
namespace {

// Limits the walk to the process itself and 127 ancestors, so a loop in the parent data cannot run
// forever.
constexpr int kMaxAncestors = 127;

ProcessTable& table_or_system(ProcessTable* table) { return table != nullptr ? *table : system_process_table(); }

std::string error_text(int code) { return code == 0 ? std::string() : std::string(std::strerror(code)); }

// The scan is a snapshot, so ancestry is judged from the same moment as the holds.
ProcessParentMap parents_of(const ProcessScan& scan) {
  ProcessParentMap parents;
  for (const ProcessRecord& p : scan.processes) parents[p.pid] = p.parent_pid;
  return parents;
}

std::vector<LockOwner> owners_of(const ProcessScan& scan, std::size_t file_index, std::uint32_t main_pid,
                                 const ProcessParentMap& parents) {
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  std::vector<LockOwner> owners;
  for (const ProcessRecord& p : scan.processes) {
    // The updater's own open files must not count as a lock on the target.
    if (p.pid == self) continue;
    for (const FileHold& hold : p.holds) {
      if (hold.file_index != file_index) continue;
      LockOwner owner;
      owner.pid = p.pid;
      owner.name = process_display_name(p);
      owner.service = !p.service_unit.empty();
      owner.service_name = p.service_unit;
      owner.image_path = p.exe_path;
      owner.runs_or_maps = hold.kind != FileHoldKind::descriptor;
      owner.in_main_process_tree = is_in_main_process_tree(p.pid, main_pid, parents);
      owners.push_back(std::move(owner));
      // One entry per process is enough, however many times it holds the file; the kind recorded
      // is that of its first matching hold.
      break;
    }
  }
  return owners;
}

// The owners come from /proc here; its failure is named as the other
// owner-query failures are ("<step> failed, code=<n>").
std::string scan_failure_text(const ProcessScan& scan) {
  return "/proc scan failed, code=" + std::to_string(scan.error);
}

// The open and lease tests of one existing target: 0 when both pass.
int open_tests(const std::string& target) {
  // Opening for writing makes the kernel refuse a program that is being executed. O_NONBLOCK keeps
  // the call from waiting on a pipe or on another process's lease, and such a refusal is reported
  // as EAGAIN.
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  // A write lease is granted only while nobody else has the file open, which a successful open
  // alone would not reveal.
  const int lease = probe_write_lease(fd);
  ::close(fd);
  // Only a refusal because of another open counts; a file system without
  // leases leaves the answer to the /proc pass.
  return lease == EAGAIN ? EAGAIN : 0;
}

// Call it last: the reason is derived from code, owners and unlocked, so these must already be
// final.
void finish(LockProbeResult& result, const std::string& target, std::string* error) {
  result.message = error_text(static_cast<int>(result.code));
  result.reason = classify_lock_reason(result);
  if (!result.unlocked && error != nullptr) *error = "Lock probe failed for '" + target + "'";
}

}  // namespace

// Walks from pid up through its parents. With main_pid 10 and parents 30 to 20 and 20 to 10, pid
// 30 is in the tree after two steps. The main program counts as a member, its own parent does not,
// and an unknown parent ends the walk with false.
bool is_in_main_process_tree(std::uint32_t pid, std::uint32_t main_pid, const ProcessParentMap& parents) {
  if (pid == 0 || main_pid == 0) return false;
  std::uint32_t current = pid;
  for (int step = 0; step <= kMaxAncestors; ++step) {
    if (current == main_pid) return true;
    const auto it = parents.find(current);
    if (it == parents.end() || it->second == 0 || it->second == current) return false;
    current = it->second;
  }
  return false;
}

ProcessParentMap snapshot_process_tree(ProcessTable* table) {
  // An empty file list asks for the processes alone. A failed scan gives an empty map, with which
  // only the main pid itself is recognised as part of its tree.
  const ProcessScan scan = table_or_system(table).scan({});
  return scan.ok ? parents_of(scan) : ProcessParentMap{};
}

// False means the scan failed. True with no owners means that none was found or that the path has
// no file to identify.
bool query_restart_manager_owners(const std::string& path, std::uint32_t main_pid, std::vector<LockOwner>& owners,
                                  std::string* error, ProcessTable* table) {
  owners.clear();
  FileIdentity identity;
  if (!file_identity_of(path, identity)) return true;  // nothing left to hold
  const ProcessScan scan = table_or_system(table).scan({identity});
  if (!scan.ok) {
    if (error != nullptr) *error = scan_failure_text(scan);
    return false;
  }
  owners = owners_of(scan, 0, main_pid, parents_of(scan));
  return true;
}

std::vector<LockProbeResult> probe_targets_locks(const std::vector<std::string>& targets, std::uint32_t main_pid,
                                                 ProcessTable* table) {
  std::vector<LockProbeResult> results(targets.size());
  std::vector<FileIdentity> identities;
  // Maps each target to its place in the scanned list, with -1 for those left out. If the first of
  // three targets is missing, the result is -1, 0, 1.
  std::vector<std::size_t> identity_of(targets.size(), static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    LockProbeResult& r = results[i];
    FileIdentity identity;
    // Missing or unreadable: nothing to hold, a new file needs no probe.
    if (!file_identity_of(targets[i], identity)) continue;
    r.code = static_cast<std::uint32_t>(open_tests(targets[i]));
    identity_of[i] = identities.size();
    identities.push_back(std::move(identity));
  }
  ProcessScan scan;
  // One scan serves all targets, since walking the processes again for each file would be slow and
  // could give differing snapshots.
  if (!identities.empty()) scan = table_or_system(table).scan(identities);
  const ProcessParentMap parents = scan.ok ? parents_of(scan) : ProcessParentMap{};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    LockProbeResult& r = results[i];
    if (identity_of[i] != static_cast<std::size_t>(-1)) {
      r.owner_query_succeeded = scan.ok;
      if (scan.ok) {
        r.owners = owners_of(scan, identity_of[i], main_pid, parents);
      } else {
        // With no owner list the code from the open tests stands, and the error text explains why
        // owners are absent.
        r.owner_query_error = scan_failure_text(scan);
      }
      if (!r.owners.empty()) {
        bool runs = false;
        for (const LockOwner& o : r.owners) runs = runs || o.runs_or_maps;
        // Any owner makes the target locked, even if the open tests gave 0. A single process that
        // runs or maps the file is enough for ETXTBSY; plain descriptors alone give EBUSY.
        r.code = runs ? ETXTBSY : EBUSY;
      }
      r.unlocked = r.code == 0;
    }
    finish(r, targets[i], nullptr);
  }
  return results;
}

bool probe_target_locks(const std::string& target, std::uint32_t main_pid, LockProbeResult& result,
                        std::string* error, ProcessTable* table) {
  // One target gives exactly one result, so front() always has an element.
  result = probe_targets_locks({target}, main_pid, table).front();
  if (!result.unlocked && error != nullptr) *error = "Lock probe failed for '" + target + "'";
  return result.unlocked;
}

// The order matters: a missing path is named before owners are considered, and error codes are
// interpreted only when no owner is known.
std::string classify_lock_reason(const LockProbeResult& r) {
  if (r.unlocked) return "ok";
  const int code = static_cast<int>(r.code);
  if (code == ENOENT || code == ENOTDIR) return "missing_path";
  if (r.owners.empty()) {
    if (code == EACCES || code == EPERM || code == EROFS) return "permission_issue";
    if (code != EBUSY && code != ETXTBSY && code != EAGAIN) return "filesystem_error";
    return "unknown_lock_owner";
  }
  // One owner from the main program's tree decides the reason, even when outside processes hold
  // the file too.
  for (const LockOwner& o : r.owners) {
    if (o.in_main_process_tree) return "main_process_tree_still_alive";
  }
  return "external_process_lock";
}

std::string describe_lock_owner(const std::vector<LockOwner>& owners) {
  if (owners.empty()) return "none";
  std::string text;
  for (const LockOwner& o : owners) {
    if (!text.empty()) text += "; ";
    text += "pid=" + std::to_string(o.pid);
    if (!o.name.empty()) text += ",name='" + o.name + "'";
    if (o.service && !o.service_name.empty()) text += ",service='" + o.service_name + "'";
    if (o.in_main_process_tree) text += ",main_tree=true";
  }
  return text;
}

// The attempt count appears only after a retry, and the text carries either the owner list or the
// reason it could not be obtained, not both.
std::string describe_lock_probe_failure(const std::string& target, const LockProbeResult& r, int attempts) {
  std::string text = "pre-apply lock probe failed: target='" + target + "', reason=" + r.reason +
                     ", code=" + std::to_string(r.code);
  if (!r.message.empty()) text += ", message='" + r.message + "'";
  if (attempts > 1) text += ", attempts=" + std::to_string(attempts);
  if (r.owner_query_succeeded) {
    text += ", owners=[" + describe_lock_owner(r.owners) + "]";
  } else if (!r.owner_query_error.empty()) {
    text += ", owner_query='" + r.owner_query_error + "'";
  }
  return text;
}

}  // namespace qor::updater
