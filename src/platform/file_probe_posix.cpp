/*
 * Tells whether a regular file can be read while nobody has it open for writing, and reads file
 * sizes and times through stat. The probe first asks the kernel by trying for a read lease, and
 * walks /proc where the lease gives no answer. Leases are tried after checking how their signal is
 * handled and are dropped at once, so an answer holds just for that moment. No state is kept
 * between calls.
 */
#include "platform/file_probe.h"

#include "core/text_encoding.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

// A broken lease is announced by a signal, SIGIO by default, whose default
// action ends the process. The lease is held only for an instant, so the
// notice is not needed: it is redirected to SIGURG, which is ignored by
// default. When something in the process handles SIGURG, no lease is taken.
bool lease_signal_is_harmless() {
  struct sigaction current{};
  if (::sigaction(SIGURG, nullptr, &current) != 0) return false;
  // With SA_SIGINFO the handler is stored as sa_sigaction, which may share storage with
  // sa_handler, so the comparison below would not be meaningful.
  if (current.sa_flags & SA_SIGINFO) return false;
  return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
}

struct ProbeFd {
  int fd;
  ~ProbeFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The value unavailable is not a no; it sends the caller on to the /proc scan.
enum class LeaseAnswer { nobody_writes, somebody_writes, unavailable };

// The descriptor must be open read-only, since the kernel grants read leases on no other kind.
LeaseAnswer ask_with_read_lease(int fd) {
  if (!lease_signal_is_harmless()) return LeaseAnswer::unavailable;
  // Comes before the lease is taken; otherwise a break right after it would still raise SIGIO.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return LeaseAnswer::unavailable;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return LeaseAnswer::nobody_writes;
  }
  // EAGAIN: the file is open for writing somewhere. EACCES, EINVAL and the
  // like: no lease here (not the owner, or the file system has none).
  return errno == EAGAIN ? LeaseAnswer::somebody_writes : LeaseAnswer::unavailable;
}

// The "flags:" line of /proc/<pid>/fdinfo/<fd>, in octal.
bool fd_is_open_for_writing(const std::string& fdinfo_path) {
  std::ifstream in(fdinfo_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags:", 0) != 0) continue;
    // Skips the six characters of "flags:"; strtoul passes over the blank that follows. An octal
    // 0100001 has access mode 1, which is O_WRONLY.
    const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
  }
  return false;
}

// Accepts digits only, for process and descriptor entries alike, which leaves out "self", "." and
// "..".
bool is_pid_name(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

// Follows the order of ask_with_read_lease but returns the errno, so callers can tell an open file
// from a missing lease facility.
int probe_write_lease(int fd) {
  if (!lease_signal_is_harmless()) return ENOLCK;
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return errno;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return errno;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return 0;
}

namespace file_probe_detail {

// Compares device and inode instead of names, so a writer that opened the file through a hard link
// or another path is found too. Processes whose descriptors cannot be listed are skipped.
bool nobody_writes_by_proc_scan(const std::string& path) {
  struct stat target{};
  if (::stat(path.c_str(), &target) != 0) return false;
  DIR* procs = ::opendir("/proc");
  if (!procs) return false;
  bool writer_found = false;
  while (!writer_found) {
    const dirent* p = ::readdir(procs);
    if (!p) break;
    if (!is_pid_name(p->d_name)) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // gone, or not ours to look at
    while (const dirent* f = ::readdir(fds)) {
      if (!is_pid_name(f->d_name)) continue;
      struct stat st{};
      // Follows the /proc link to the open file itself; a descriptor closed meanwhile is skipped.
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) != 0) continue;
      if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
      if (fd_is_open_for_writing(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name)) {
        // Ends the outer loop as well, after the inner directory has been closed.
        writer_found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(procs);
  return !writer_found;
}

}  // namespace file_probe_detail

bool probe_file_readable_exclusive(const std::string& path) {
  if (path.empty() || !is_valid_utf8(path)) return false;
  // The type is checked only after opening, so O_NONBLOCK keeps a FIFO from hanging the call and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  ProbeFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return false;
  struct stat st{};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  switch (ask_with_read_lease(file.fd)) {
    case LeaseAnswer::nobody_writes: return true;
    case LeaseAnswer::somebody_writes: return false;
    case LeaseAnswer::unavailable: break;
  }
  return file_probe_detail::nobody_writes_by_proc_scan(path);
}

bool file_mtime_unix_nanoseconds(const std::filesystem::path& path, std::uint64_t& nanoseconds,
                                 std::error_code* error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = std::error_code(errno, std::system_category());
    nanoseconds = 0;
    return false;
  }
  // A negative second count would wrap to a huge unsigned value, so it becomes 0. A time of 5 s
  // and 250 ns gives 5000000250.
  nanoseconds = st.st_mtim.tv_sec >= 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec)
                                       : 0;
  if (error) error->clear();
  return true;
}

bool file_mtime_unix_seconds(const std::filesystem::path& path, std::uint64_t& seconds,
                             std::error_code* error) {
  std::uint64_t nanoseconds = 0;
  const bool ok = file_mtime_unix_nanoseconds(path, nanoseconds, error);
  seconds = nanoseconds / 1000000000u;
  return ok;
}

bool file_size_and_write_time(const std::string& path, std::uint64_t& size_bytes, std::int64_t& write_time) {
  // Seconds from 1601-01-01 to 1970-01-01 UTC.
  constexpr std::int64_t kFileTimeEpochOffset = 11644473600;
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  size_bytes = static_cast<std::uint64_t>(st.st_size);
  // Worked in signed numbers, so times before 1970 stay correct. A time of 1 s and 500 ns gives
  // 11644473601 * 10000000 + 5 = 116444736010000005.
  write_time = (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kFileTimeEpochOffset) * 10000000 +
               st.st_mtim.tv_nsec / 100;
  return true;
}

// A 0 can also be a real time before 1970 or within its first second; `error` tells these from a
// failure.
std::uint64_t file_mtime_seconds(const std::filesystem::path& path, std::error_code* error) {
  std::uint64_t seconds = 0;
  file_mtime_unix_seconds(path, seconds, error);
  return seconds;
}

}  // namespace qor
