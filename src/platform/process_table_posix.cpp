/*
 * Each scan walks the numeric entries of /proc and builds one record per process: name and parent
 * from stat, program path, service unit, then holds. For the holds it compares the asked files
 * with the program, the open descriptors and the mapped files, in that order. All three routes end
 * in add_hold, which keeps one entry per file in a process. Nothing is kept between scans, so a
 * result is a snapshot that may be outdated as soon as it is returned.
 */
#include "platform/process_table.h"

#include "platform/process_handle.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qor {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Keeps "self", "." and ".." out of the walks; an empty name is no number either.
bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Reads to the end of the stream, because files in /proc report a size of 0. A file that cannot be
// opened gives an empty string, which read_stat then rejects for want of parentheses.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "pid (comm) S ppid ...": comm may hold spaces and parentheses, so the
// fields after it start behind the last ')'.
bool read_stat(const std::string& dir, ProcessRecord& record) {
  const std::string text = read_small_file(dir + "/stat");
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  // For "42 (a (b) c) S 7", the first '(' and the last ')' give the name "a (b) c", and the rest
  // yields state S and parent 7.
  record.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  unsigned long parent = 0;
  if (!(rest >> state >> parent)) return false;
  record.parent_pid = static_cast<std::uint32_t>(parent);
  return true;
}

// The innermost "*.service" element of the unified or systemd hierarchy.
std::string service_unit_of(const std::string& dir) {
  std::ifstream in(dir + "/cgroup");
  std::string found;
  for (std::string line; std::getline(in, line);) {
    // The path starts behind the second colon: "0::/system.slice/a.service" splits into an empty
    // element, "system.slice" and "a.service".
    const std::size_t path_start = line.find(':', line.find(':') + 1);
    if (path_start == std::string::npos) continue;
    std::istringstream elements(line.substr(path_start + 1));
    for (std::string element; std::getline(elements, element, '/');) {
      // A later match on the same line overwrites an earlier one, so the deepest unit wins. The
      // size test leaves out an element that is only ".service".
      if (element.size() > 8 && element.compare(element.size() - 8, 8, ".service") == 0) found = element;
    }
    if (!found.empty()) break;
  }
  return found;
}

// Keeps at most one hold per file index. A descriptor entry is upgraded to a mapping, while an
// executable entry stays as it is when the program's own mappings turn up later.
void add_hold(ProcessRecord& record, std::size_t index, FileHoldKind kind) {
  for (FileHold& hold : record.holds) {
    if (hold.file_index != index) continue;
    // Running or mapping a file says more than holding a descriptor.
    if (hold.kind == FileHoldKind::descriptor) hold.kind = kind;
    return;
  }
  record.holds.push_back({index, kind});
}

void match_identity(const struct stat& st, const std::vector<FileIdentity>& files, ProcessRecord& record,
                    FileHoldKind kind) {
  // No stop at the first match: a file listed twice by the caller gets a hold under both indexes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].device == st.st_dev && files[i].inode == st.st_ino) add_hold(record, i, kind);
  }
}

// "start-end perms offset major:minor inode   path".
void match_maps(const std::string& dir, const std::vector<FileIdentity>& files, ProcessRecord& record) {
  std::ifstream in(dir + "/maps");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev;
    unsigned long long inode = 0;
    // Inode 0 marks memory with no file behind it, such as heap and stack.
    if (!(fields >> range >> perms >> offset >> dev >> inode) || inode == 0) continue;
    std::string path;
    // Takes the rest of the line, so a path with spaces stays whole; it stays empty when the line
    // names none.
    std::getline(fields >> std::ws, path);
    const std::size_t colon = dev.find(':');
    if (colon == std::string::npos) continue;
    // Both device numbers are hexadecimal: "fd:01" is major 253, minor 1. makedev joins them into
    // the form stat reports, so they compare with FileIdentity::device.
    const unsigned major_no = static_cast<unsigned>(std::strtoul(dev.substr(0, colon).c_str(), nullptr, 16));
    const unsigned minor_no = static_cast<unsigned>(std::strtoul(dev.substr(colon + 1).c_str(), nullptr, 16));
    const std::uint64_t device = makedev(major_no, minor_no);
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Stacked file systems (overlayfs) show the lower file's device here,
      // so the inode together with the path counts as well.
      const bool same_inode = files[i].inode == inode;
      if ((same_inode && files[i].device == device) || (same_inode && !path.empty() && path == files[i].path)) {
        add_hold(record, i, FileHoldKind::mapping);
      }
    }
  }
}

class SystemProcessTable final : public ProcessTable {
 public:
  ProcessScan scan(const std::vector<FileIdentity>& files) override {
    ProcessScan result;
    const std::unique_ptr<DIR, DirClose> procs(::opendir("/proc"));
    if (!procs) {
      result.error = errno;
      return result;
    }
    result.ok = true;
    while (const dirent* entry = ::readdir(procs.get())) {
      if (!all_digits(entry->d_name)) continue;
      const std::string dir = std::string("/proc/") + entry->d_name;
      ProcessRecord record;
      record.pid = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
      if (!read_stat(dir, record)) continue;  // gone meanwhile
      // The result is not checked: a process whose program path cannot be read still gets its
      // record.
      process_image_path(record.pid, record.exe_path);
      record.service_unit = service_unit_of(dir);
      // Without files to look for, the costly walk through descriptors and maps is left out and
      // the scan is a plain process list.
      if (!files.empty()) {
        struct stat st{};
        // stat follows the link to the running file itself, so the match does not depend on its
        // present name.
        if (::stat((dir + "/exe").c_str(), &st) == 0) match_identity(st, files, record, FileHoldKind::executable);
        const std::string fd_dir = dir + "/fd";
        if (const std::unique_ptr<DIR, DirClose> fds(::opendir(fd_dir.c_str())); fds) {
          while (const dirent* f = ::readdir(fds.get())) {
            if (!all_digits(f->d_name)) continue;
            // A descriptor closed since readdir listed it fails here and is passed over.
            if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0) {
              match_identity(st, files, record, FileHoldKind::descriptor);
            }
          }
        }
        match_maps(dir, files, record);
      }
      result.processes.push_back(std::move(record));
    }
    return result;
  }
};

}  // namespace

// Follows symbolic links, so device and inode are those of the target while path keeps the
// caller's spelling. On failure identity is left unchanged.
bool file_identity_of(const std::string& path, FileIdentity& identity) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.path = path;
  return true;
}

ProcessTable& system_process_table() {
  static SystemProcessTable table;
  return table;
}

std::string process_display_name(const ProcessRecord& record) {
  if (!record.exe_path.empty()) {
    const std::size_t slash = record.exe_path.rfind('/');
    return slash == std::string::npos ? record.exe_path : record.exe_path.substr(slash + 1);
  }
  // The fallback is second choice because the kernel cuts a program's comm to 15 characters.
  return record.comm;
}

}  // namespace qor
