#pragma once

// Atomic file writes: the content goes into a fresh temporary file beside the
// target, is flushed to disk, and replaces the target in one rename, so a
// reader sees either the whole old file or the whole new one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qor {

enum class FileOpErrorKind : int {
  none = 0,
  invalid_path = 1,
  parent_create_failed = 2,
  temp_create_failed = 3,
  write_failed = 4,
  flush_failed = 5,
  close_failed = 6,
  replace_failed = 7,
  permission_denied = 8,
  disk_full = 9,
  busy = 10,
  exception = 11,
  unknown = 12,
};

// The result of every atomic write or replace. `win32_error` carries the
// errno of the failed step (0 when ok or when the failure had none).
struct FileOpResult {
  bool ok = false;
  FileOpErrorKind kind = FileOpErrorKind::none;
  std::uint32_t win32_error = 0;
  std::string message;
  std::string target_path;
  std::string temp_path;
};

struct AtomicWriteOptions {
  bool create_parent_directories = true;
  bool flush_parent_directory = true;
};

// "none", "invalid_path", ... ; every value outside 0..12 reads "unknown".
const char* file_op_error_name(FileOpErrorKind kind);

// Writes `content` to a temporary file beside `target_path` and renames it over
// the target. Never throws; on failure the temporary file is gone and the
// target is untouched.
FileOpResult atomic_write_file(const std::string& target_path, std::string_view content,
                               const AtomicWriteOptions& options = {});

// True for a temporary file of atomic_write_file ("<name>.tmp.<pid>.<boot ms>.
// <counter>.<sequence>.<attempt>", all decimal) whose writer is gone: its
// process no longer exists, or it was written before this machine last
// started. Files of the calling process and any other name give false.
bool is_abandoned_atomic_temp_file(const std::string& file_name);

// Creates (O_EXCL) a temporary file beside `target_path` under the name
// atomic_write_file gives its own, so that a start after a kill knows it as
// abandoned; the path goes to `temp_path`. The open descriptor, or -1 with
// errno set.
int create_atomic_temp_file(const std::string& target_path, std::string& temp_path);

// Renames an already written temporary file over the target, retrying while
// the target is busy (41 attempts, 50 ms apart). Only
// `flush_parent_directory` is used. The temporary file is left in place on
// failure.
FileOpResult atomic_replace_file(const std::string& temp_path, const std::string& target_path,
                                 const AtomicWriteOptions& options = {});

// Copies `source_path` into a temporary file beside `target_path`, checks
// that every byte arrived, flushes it to disk and renames it over the target
// (through the same rename as atomic_replace_file). Never throws; on failure
// (a short read, a full disk) the temporary file is gone, the target is
// untouched and `message` names the file and the system's reason.
FileOpResult atomic_copy_file(const std::string& source_path, const std::string& target_path,
                              const AtomicWriteOptions& options = {});

// Seam for tests: the writes of atomic_copy_file, so that a disk that fills
// up part-way can be stood in for. `write` returns the bytes taken or a
// negative errno; empty uses write(2).
struct FileCopySeam {
  std::function<long(int fd, const void* data, std::size_t size)> write;
};

class ScopedFileCopySeam {
 public:
  explicit ScopedFileCopySeam(FileCopySeam seam);
  ~ScopedFileCopySeam();
  ScopedFileCopySeam(const ScopedFileCopySeam&) = delete;
  ScopedFileCopySeam& operator=(const ScopedFileCopySeam&) = delete;

 private:
  FileCopySeam previous_;
};

// Seam for tests: Linux has no sharing locks, so busy and denied replaces can
// only be produced by standing in for the rename and the sleep between
// attempts. An empty member uses the real call. `rename` returns 0 or an errno.
struct FileOpsSeam {
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Installs `seam` for the whole process until the returned guard's scope ends.
class ScopedFileOpsSeam {
 public:
  explicit ScopedFileOpsSeam(FileOpsSeam seam);
  ~ScopedFileOpsSeam();
  ScopedFileOpsSeam(const ScopedFileOpsSeam&) = delete;
  ScopedFileOpsSeam& operator=(const ScopedFileOpsSeam&) = delete;

 private:
  FileOpsSeam previous_;
};

}  // namespace qor
