#pragma once

// An exclusive advisory lock on a lock file, held through an open file
// description lock (fcntl F_OFD_SETLK). The kernel drops the lock when its
// holder ends in any way, so a lock file left by a killed process is free
// again; the holder removes the file when it lets go.

#include <string>

namespace qor {

enum class FileLockStatus : int {
  acquired = 0,
  busy = 1,    // another open file description holds the lock
  failed = 2,  // the lock file cannot be created or locked; see `error`
};

class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  // Removes the lock file, then lets the lock go.
  ~ExclusiveFileLock();
  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Never blocks: the lock is taken at once or not at all. `error` gets the
  // errno of a failure (0 otherwise). A link at `path` is never followed.
  static ExclusiveFileLock try_acquire(const std::string& path, FileLockStatus& status, int& error);

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  void release() noexcept;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace qor
