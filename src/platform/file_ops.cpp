/*
 * Builds new file content in a temporary file and renames it over the target, both for content
 * held in memory and for copies of another file. Each path creates the temporary file exclusively,
 * fills it, syncs and closes it, and ends in one shared rename loop that retries while the target
 * looks busy. A guard unlinks the temporary file on exits before the rename has succeeded.
 * Failures travel as result values whose kind is derived from errno. Temporary names carry the
 * writer's pid and the time since boot, from which leftovers are recognised later.
 */
#include "platform/file_ops.h"

#include "core/logger.h"
#include "core/text_encoding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Only a name that is already taken uses up a further attempt; other open errors end the search at
// once.
constexpr int kMaxTempAttempts = 128;
// There is no sleep after the last attempt, so a target that stays busy costs 40 sleeps of 50 ms,
// about 2 seconds, before the failure is reported.
constexpr int kMaxReplaceAttempts = 41;
constexpr std::chrono::milliseconds kReplaceRetryDelay{50};
// write(2) moves at most this much per call on Linux.
constexpr std::size_t kMaxWriteChunk = 0x7ffff000;

std::mutex g_seam_mutex;
FileOpsSeam g_seam;

// Returns a copy, so an operation keeps the functions it started with even if the scope that
// installed them ends meanwhile.
FileOpsSeam current_seam() {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  return g_seam;
}

FileCopySeam g_copy_seam;

FileCopySeam current_copy_seam() {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  return g_copy_seam;
}

std::string system_message(int err) { return std::system_category().message(err); }

// The fallback names the step that failed and is used when errno gives no more specific cause.
// ENOSPC from fsync becomes disk_full, for example, while EIO from the same call stays
// flush_failed.
FileOpErrorKind kind_from_errno(int err, FileOpErrorKind fallback) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EILSEQ:
      return FileOpErrorKind::invalid_path;
    case EACCES:
    case EPERM:
      return FileOpErrorKind::permission_denied;
    case EBUSY:
    case ETXTBSY:
      return FileOpErrorKind::busy;
    case ENOSPC:
    case EDQUOT:
      return FileOpErrorKind::disk_full;
    default:
      return fallback;
  }
}

// The replace is retried on the errors a reader or another writer holding the
// target could cause; everything else is final at once.
bool is_retryable_replace_error(int err) { return err == EBUSY || err == ETXTBSY || err == EACCES; }

// On success the kind, error number and message are dropped whatever was passed, but both paths
// are still filled in. After a successful replace, temp_path therefore holds a name that has
// already been renamed away.
FileOpResult make_file_op_result(bool ok, FileOpErrorKind kind, std::string message,
                                 const fs::path& target, const fs::path& temp, int err) {
  FileOpResult r;
  r.ok = ok;
  r.kind = ok ? FileOpErrorKind::none : kind;
  r.win32_error = ok ? 0u : static_cast<std::uint32_t>(err);
  if (!ok) r.message = std::move(message);
  r.target_path = target.string();
  r.temp_path = temp.string();
  return r;
}

void log_file_op_failure(const char* operation, const char* caught) {
  Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "FileOps ", operation, " failed: ",
                       caught);
}

// The result is rounded down: 12.345678 s with a divisor of 1000000 gives 12345 ms.
std::uint64_t clock_value(clockid_t id, std::uint64_t divisor) {
  timespec ts{};
  clock_gettime(id, &ts);
  const std::uint64_t ns = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
                           static_cast<std::uint64_t>(ts.tv_nsec);
  return ns / divisor;
}

// Keeps names apart when two threads of this process read the same clock values, since each
// fetch_add hands out its own number.
std::atomic<std::uint64_t> g_token_sequence{0};

// pid . milliseconds since boot . high-resolution counter . sequence
std::string make_temp_file_token() {
  const std::uint64_t seq = g_token_sequence.fetch_add(1);
  std::string token = std::to_string(static_cast<unsigned long>(getpid()));
  token += '.';
  // The boot-time clock starts again with each start of the machine and also counts suspended
  // time. is_abandoned_atomic_temp_file compares this field with the same clock, so clock and
  // divisor must match there.
  token += std::to_string(clock_value(CLOCK_BOOTTIME, 1000000));
  token += '.';
  token += std::to_string(clock_value(CLOCK_MONOTONIC, 1));
  token += '.';
  token += std::to_string(seq);
  return token;
}

}  // namespace

// Parses the name back into the fields create_unique_temp_file wrote, then decides by boot time
// first and by process second. For "a.tmp.812.5000.77.0.0" the fields are 812, 5000, 77, 0 and 0.
bool is_abandoned_atomic_temp_file(const std::string& file_name) {
  // The last marker counts, because the target's own name may contain ".tmp." as well. A marker at
  // position 0 leaves no target name and is refused.
  const std::size_t mark = file_name.rfind(".tmp.");
  if (mark == std::string::npos || mark == 0) return false;
  // Exactly five decimal fields after the mark.
  std::vector<std::uint64_t> fields;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  // Runs one step past the end and reads a dot there, so the last field is stored by the same
  // branch as the others.
  for (std::size_t i = mark + 5; i <= file_name.size(); ++i) {
    const char c = i < file_name.size() ? file_name[i] : '.';
    if (c == '.') {
      // Refuses an empty field, as two dots in a row or a trailing dot would give, and a sixth
      // field.
      if (digits == 0 || fields.size() == 5) return false;
      fields.push_back(value);
      value = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 19) {
      // At most 19 digits get here, and 9999999999999999999 still fits in 64 bits, so the value
      // cannot wrap.
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (fields.size() != 5) return false;
  // Written before the last start of the machine: its writer is long gone.
  if (fields[1] > clock_value(CLOCK_BOOTTIME, 1000000)) return true;
  // A stamp no later than the current uptime may come from this start or an earlier one, so from
  // here the process has to decide.
  const std::uint64_t pid = fields[0];
  // For kill, pid 0 means the caller's own process group and negative numbers mean groups too; a
  // value above 0x7fffffff would turn negative in pid_t.
  if (pid == 0 || pid > 0x7fffffffu) return false;
  // Another thread of this process may still be writing the file.
  if (static_cast<pid_t>(pid) == ::getpid()) return false;
  // Signal 0 delivers nothing and just checks for existence. EPERM means the process exists under
  // another user, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

// Owns the name of the temporary file, not its descriptor. Disarm it once the rename has
// succeeded: the name is then free, and an unlink could hit a file created there since. Copying is
// disabled so that one guard alone does the unlink.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (armed_) ::unlink(path_.c_str());  // best effort
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// The descriptor is not closed on destruction. The functions that fill the file close it and set
// fd to -1; -1 also marks a failed creation.
struct TempFile {
  fs::path path;
  int fd = -1;
};

// Puts the file in the target's own folder, because rename does not work across file systems. Test
// fd before using failure: after an earlier collision it can be filled in although a later attempt
// succeeded.
TempFile create_unique_temp_file(const fs::path& target, FileOpResult& failure) {
  const fs::path folder = target.parent_path();
  const std::string base = target.filename().string();
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    std::string name = base + ".tmp." + make_temp_file_token() + "." + std::to_string(attempt);
    fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
    // O_EXCL makes the open fail on an existing name, even a symbolic link, instead of writing
    // into it. The umask reduces the 0666.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(candidate), fd};
    const int err = errno;
    failure = make_file_op_result(false, kind_from_errno(err, FileOpErrorKind::temp_create_failed),
                                  "Cannot create unique temp file for atomic write: " +
                                      system_message(err),
                                  target, fs::path(), err);
    // A retry gets a new token with a new sequence number, so it tries a different name.
    if (err != EEXIST) break;
  }
  return TempFile{};
}

// Sets fd to -1 before the outcome is known. Linux releases the descriptor even when close reports
// an error, and a second close could hit one that another thread has just opened.
FileOpResult close_temp_file(int& fd, const fs::path& target, const fs::path& temp) {
  const int handle = std::exchange(fd, -1);
  if (::close(handle) != 0) {
    const int err = errno;
    return make_file_op_result(false, kind_from_errno(err, FileOpErrorKind::close_failed),
                               "Cannot close temp file for atomic write: " + system_message(err),
                               target, temp, err);
  }
  return make_file_op_result(true, FileOpErrorKind::none, {}, target, temp, 0);
}

// Closes fd and leaves it at -1 on each return, successful or not. Empty content skips the loop
// but is still synced and closed.
FileOpResult write_temp_file(int& fd, std::string_view content, const fs::path& target,
                             const fs::path& temp) {
  std::size_t done = 0;
  while (done < content.size()) {
    // For 3 GiB of content the first call asks for 2147479552 bytes and, if all are taken, the
    // second for the remaining 1073745920.
    const std::size_t chunk = std::min(content.size() - done, kMaxWriteChunk);
    const ssize_t n = ::write(fd, content.data() + done, chunk);
    if (n < 0) {
      // Saved before the close below, which may overwrite errno.
      const int err = errno;
      if (err == EINTR) continue;
      ::close(std::exchange(fd, -1));
      return make_file_op_result(false, kind_from_errno(err, FileOpErrorKind::write_failed),
                                 "Cannot write temp file for atomic write: " + system_message(err),
                                 target, temp, err);
    }
    // Without this check, a call that takes nothing would repeat forever. There is no errno to
    // report, so the error number is 0.
    if (n == 0) {
      ::close(std::exchange(fd, -1));
      return make_file_op_result(false, FileOpErrorKind::write_failed,
                                 "Short write to temp file for atomic write.", target, temp, 0);
    }
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename; otherwise a power loss could leave the target's name on a file
  // whose data never reached the disk.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(std::exchange(fd, -1));
    return make_file_op_result(false, kind_from_errno(err, FileOpErrorKind::flush_failed),
                               "Cannot commit temp file for atomic write: " + system_message(err),
                               target, temp, err);
  }
  return close_temp_file(fd, target, temp);
}

// The rename changes the directory, so the directory needs its own fsync for the new entry to
// survive a crash. A bare file name has no parent path and lives in ".". Nothing is reported, as
// the target has already been replaced by then.
void sync_parent_directory(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // failures are not the write's failure
  ::close(fd);
}

int real_rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The replaced file keeps the permission bits of the file it replaces, as a
// replace in place would.
void copy_target_mode(int fd, const fs::path& target) {
  // stat follows links, so a link to a regular file passes on the mode of the file behind it.
  // Without a regular target the mode from creation stays. The mask drops the file type bits and
  // keeps set-uid, set-gid and sticky.
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
}

// Last step of write, copy and plain replace. It does not remove the temporary file on failure;
// that is left to the caller's guard or to the caller itself.
FileOpResult replace_impl(const fs::path& temp, const fs::path& target,
                          const AtomicWriteOptions& options) {
  const FileOpsSeam seam = current_seam();
  int err = 0;
  for (int attempt = 1;; ++attempt) {
    err = seam.rename ? seam.rename(temp.string(), target.string())
                      : real_rename(temp.string(), target.string());
    if (err == 0) break;
    // An error outside the retryable set, such as EXDEV, returns after the first attempt. A
    // lasting EACCES goes through all attempts before it is reported as permission_denied.
    if (attempt >= kMaxReplaceAttempts || !is_retryable_replace_error(err)) {
      return make_file_op_result(false, kind_from_errno(err, FileOpErrorKind::replace_failed),
                                 "Cannot atomically replace file: " + system_message(err), target,
                                 temp, err);
    }
    if (seam.sleep) {
      seam.sleep(kReplaceRetryDelay);
    } else {
      std::this_thread::sleep_for(kReplaceRetryDelay);
    }
  }
  // Runs after the rename, since syncing earlier would not cover the new entry.
  if (options.flush_parent_directory) sync_parent_directory(target);
  return make_file_op_result(true, FileOpErrorKind::none, {}, target, temp, 0);
}

// Reads `in` to its end into the temporary file; false with the failure in
// `result` (the file descriptor `out` is closed then).
bool copy_into_temp_file(int in, int& out, const fs::path& source, const fs::path& target, const fs::path& temp,
                         std::uint64_t expected, FileOpResult& result) {
  const FileCopySeam seam = current_copy_seam();
  constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t copied = 0;
  // Closes the output, fills in the result and returns false, so each failing step can return its
  // value directly. Callers read errno before calling it, because the close may change it.
  const auto fail = [&](int err, FileOpErrorKind fallback, const std::string& what) {
    ::close(std::exchange(out, -1));
    result = make_file_op_result(false, err != 0 ? kind_from_errno(err, fallback) : fallback,
                                 "Cannot copy " + source.string() + " to " + target.string() + ": " + what, target,
                                 temp, err);
    return false;
  };
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      return fail(err, FileOpErrorKind::unknown, system_message(err));
    }
    if (got == 0) break;
    std::size_t done = 0;
    // A write may take less than asked. If 1048576 bytes were read and 400000 taken, the next call
    // passes the remaining 648576 from offset 400000.
    while (done < static_cast<std::size_t>(got)) {
      const std::size_t left = static_cast<std::size_t>(got) - done;
      const long n = seam.write ? seam.write(out, buffer.data() + done, left)
                                : static_cast<long>(::write(out, buffer.data() + done, left));
      const int err = n < 0 ? (seam.write ? static_cast<int>(-n) : errno) : 0;
      if (n < 0 && err == EINTR) continue;
      if (n < 0) return fail(err, FileOpErrorKind::write_failed, system_message(err));
      if (n == 0) return fail(0, FileOpErrorKind::write_failed, "short write");
      done += static_cast<std::size_t>(n);
    }
    copied += static_cast<std::uint64_t>(got);
  }
  // The expected size was taken before the copy began, so a source that grew or shrank meanwhile
  // is refused before the rename. With 10 expected and 7 read, the message says "copied 7 of 10
  // bytes".
  if (copied != expected) {
    return fail(0, FileOpErrorKind::write_failed,
                "copied " + std::to_string(copied) + " of " + std::to_string(expected) + " bytes");
  }
  if (::fsync(out) != 0) {
    const int err = errno;
    return fail(err, FileOpErrorKind::flush_failed, system_message(err));
  }
  // An error from close also fails the copy; out is -1 either way.
  result = close_temp_file(out, target, temp);
  return result.ok;
}

// Returns the paths as the caller gave them, without passing them through fs::path. The error
// number is an errno here too.
FileOpResult invalid_utf8_result(const std::string& target, const std::string& temp) {
  FileOpResult r;
  r.kind = FileOpErrorKind::invalid_path;
  r.win32_error = EILSEQ;
  r.message = "Path is not valid UTF-8.";
  r.target_path = target;
  r.temp_path = temp;
  return r;
}

}  // namespace

const char* file_op_error_name(FileOpErrorKind kind) {
  switch (kind) {
    case FileOpErrorKind::none: return "none";
    case FileOpErrorKind::invalid_path: return "invalid_path";
    case FileOpErrorKind::parent_create_failed: return "parent_create_failed";
    case FileOpErrorKind::temp_create_failed: return "temp_create_failed";
    case FileOpErrorKind::write_failed: return "write_failed";
    case FileOpErrorKind::flush_failed: return "flush_failed";
    case FileOpErrorKind::close_failed: return "close_failed";
    case FileOpErrorKind::replace_failed: return "replace_failed";
    case FileOpErrorKind::permission_denied: return "permission_denied";
    case FileOpErrorKind::disk_full: return "disk_full";
    case FileOpErrorKind::busy: return "busy";
    case FileOpErrorKind::exception: return "exception";
    default: return "unknown";
  }
}

// The order matters: the guard exists before anything is written, the mode is set before the file
// gets its final name, and the descriptor is closed before the rename. Returning early between
// these steps needs no extra cleanup of the file.
FileOpResult atomic_write_file(const std::string& target_path, std::string_view content,
                               const AtomicWriteOptions& options) {
  // Every path of this system is UTF-8; anything else is refused here rather
  // than written under a name nobody can show or find again.
  if (!is_valid_utf8(target_path)) return invalid_utf8_result(target_path, {});
  std::string temp_text;
  try {
    const fs::path target(target_path);
    // A path such as "a/b/" has no last component to name the file by.
    if (target_path.empty() || !target.has_filename()) {
      return make_file_op_result(false, FileOpErrorKind::invalid_path,
                                 "Cannot create unique temp file for atomic write: " +
                                     system_message(ENOENT),
                                 target, fs::path(), ENOENT);
    }
    if (options.create_parent_directories && target.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) {
        // Other causes keep this kind. A parent that is a regular file is reported as
        // parent_create_failed here, whereas kind_from_errno would turn ENOTDIR into invalid_path.
        FileOpErrorKind kind = FileOpErrorKind::parent_create_failed;
        if (ec == std::errc::permission_denied) {
          kind = FileOpErrorKind::permission_denied;
        } else if (ec == std::errc::no_space_on_device) {
          kind = FileOpErrorKind::disk_full;
        } else if (ec == std::errc::device_or_resource_busy) {
          kind = FileOpErrorKind::busy;
        }
        return make_file_op_result(false, kind, "Cannot create parent directory: " + ec.message(),
                                   target, fs::path(), ec.value());
      }
    }

    FileOpResult failure;
    TempFile temp = create_unique_temp_file(target, failure);
    if (temp.fd < 0) return failure;
    temp_text = temp.path.string();
    TempFileGuard guard(temp.path);

    // Done before the rename so that the target does not appear for a moment with the creation
    // mode.
    copy_target_mode(temp.fd, target);
    FileOpResult written = write_temp_file(temp.fd, content, target, temp.path);
    if (!written.ok) return written;

    FileOpResult replaced = replace_impl(temp.path, target, options);
    if (!replaced.ok) return replaced;
    guard.disarm();
    return replaced;
  } catch (const std::exception& e) {
    // Unwinding has already destroyed the guard, so the unlink was attempted before this handler
    // runs. The result leaves temp_path empty.
    log_file_op_failure("atomic write", "std::exception");
    FileOpResult r;
    r.kind = FileOpErrorKind::exception;
    r.message = e.what();
    r.target_path = target_path;
    return r;
  } catch (...) {
    log_file_op_failure("atomic write", "non-standard exception");
    FileOpResult r;
    r.kind = FileOpErrorKind::unknown;
    r.message = "Unknown atomic write error.";
    r.target_path = target_path;
    return r;
  }
}

// Uses no guard, because the temporary file belongs to the caller. It does not sync that file
// either, so the caller must have flushed its content beforehand.
FileOpResult atomic_replace_file(const std::string& temp_path, const std::string& target_path,
                                 const AtomicWriteOptions& options) {
  if (!is_valid_utf8(target_path) || !is_valid_utf8(temp_path)) {
    return invalid_utf8_result(target_path, temp_path);
  }
  try {
    return replace_impl(fs::path(temp_path), fs::path(target_path), options);
  } catch (const std::exception& e) {
    log_file_op_failure("atomic replace", "std::exception");
    FileOpResult r;
    r.kind = FileOpErrorKind::exception;
    r.message = e.what();
    r.target_path = target_path;
    r.temp_path = temp_path;
    return r;
  } catch (...) {
    log_file_op_failure("atomic replace", "non-standard exception");
    FileOpResult r;
    r.kind = FileOpErrorKind::unknown;
    r.message = "Unknown atomic replace error.";
    r.target_path = target_path;
    r.temp_path = temp_path;
    return r;
  }
}

// Opens and checks the source before creating directories or a temporary file, so a bad source
// leaves nothing behind.
FileOpResult atomic_copy_file(const std::string& source_path, const std::string& target_path,
                              const AtomicWriteOptions& options) {
  if (!is_valid_utf8(target_path) || !is_valid_utf8(source_path)) return invalid_utf8_result(target_path, {});
  try {
    const fs::path source(source_path);
    const fs::path target(target_path);
    if (target_path.empty() || !target.has_filename()) {
      return make_file_op_result(false, FileOpErrorKind::invalid_path,
                                 "Cannot copy to " + target_path + ": " + system_message(ENOENT), target, fs::path(),
                                 ENOENT);
    }
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      const int err = errno;
      return make_file_op_result(false, kind_from_errno(err, FileOpErrorKind::unknown),
                                 "Cannot open " + source_path + ": " + system_message(err), target, fs::path(), err);
    }
    struct stat info {};
    // Folds two checks into one number: 0 for a regular file, EINVAL for another type, otherwise
    // the errno of fstat. The check is needed because a directory can be opened read-only without
    // an error.
    const int stat_err = ::fstat(in, &info) == 0 ? (S_ISREG(info.st_mode) ? 0 : EINVAL) : errno;
    if (stat_err != 0) {
      ::close(in);
      return make_file_op_result(false, FileOpErrorKind::invalid_path,
                                 "Cannot copy " + source_path + ": " +
                                     (stat_err == EINVAL ? std::string("not a regular file") : system_message(stat_err)),
                                 target, fs::path(), stat_err);
    }
    if (options.create_parent_directories && target.has_parent_path()) {
      std::error_code ec;
      // The error code is not examined. If the folder is still missing, creating the temporary
      // file fails next and supplies the reported error.
      fs::create_directories(target.parent_path(), ec);
    }
    FileOpResult result;
    TempFile temp = create_unique_temp_file(target, result);
    if (temp.fd < 0) {
      ::close(in);
      return result;
    }
    TempFileGuard guard(temp.path);
    // Closes temp.fd in both outcomes but leaves the source descriptor to this function.
    const bool copied = copy_into_temp_file(in, temp.fd, source, target, temp.path,
                                            static_cast<std::uint64_t>(info.st_size), result);
    ::close(in);
    if (!copied) return result;
    result = replace_impl(temp.path, target, options);
    if (result.ok) guard.disarm();
    return result;
  } catch (const std::exception& e) {
    log_file_op_failure("atomic copy", "std::exception");
    FileOpResult r;
    r.kind = FileOpErrorKind::exception;
    r.message = e.what();
    r.target_path = target_path;
    return r;
  }
}

// Keeps the earlier seam in previous_, so scopes can nest. They must end in reverse order, or an
// outer seam would be put back at the wrong time.
ScopedFileCopySeam::ScopedFileCopySeam(FileCopySeam seam) {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  previous_ = std::exchange(g_copy_seam, std::move(seam));
}

ScopedFileCopySeam::~ScopedFileCopySeam() {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  g_copy_seam = std::move(previous_);
}

ScopedFileOpsSeam::ScopedFileOpsSeam(FileOpsSeam seam) {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  previous_ = std::exchange(g_seam, std::move(seam));
}

// Operations already running keep the copy they took and are not affected.
ScopedFileOpsSeam::~ScopedFileOpsSeam() {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  g_seam = std::move(previous_);
}

// On success the caller owns both the descriptor and the file, as no guard is set up here. On
// failure temp_path is left unchanged.
int create_atomic_temp_file(const std::string& target_path, std::string& temp_path) {
  FileOpResult failure;
  TempFile temp = create_unique_temp_file(fs::path(target_path), failure);
  if (temp.fd < 0) {
    // Passes on the errno of the last open attempt, ENOENT for a missing folder for instance, with
    // EIO in case none was recorded.
    errno = failure.win32_error != 0 ? static_cast<int>(failure.win32_error) : EIO;
    return -1;
  }
  temp_path = temp.path.string();
  return temp.fd;
}

}  // namespace qor
