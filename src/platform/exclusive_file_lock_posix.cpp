#include "platform/exclusive_file_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

namespace {

constexpr int kAttempts = 100;

}  // namespace

ExclusiveFileLock::~ExclusiveFileLock() { release(); }

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void ExclusiveFileLock::release() noexcept {
  if (fd_ < 0) return;
  // Removed while still locked: whoever opened the old file meanwhile finds
  // it gone once it gets the lock, and starts over on a fresh file.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

ExclusiveFileLock ExclusiveFileLock::try_acquire(const std::string& path, FileLockStatus& status, int& error) {
  ExclusiveFileLock lock;
  status = FileLockStatus::failed;
  error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return lock;
    }
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;  // the whole file
    if (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EINTR) continue;
      if (e == EAGAIN || e == EACCES) {
        status = FileLockStatus::busy;
      } else {
        error = e;
      }
      return lock;
    }
    // A lock on a file its previous holder has just removed guards nothing.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock.fd_ = fd;
      lock.path_ = path;
      status = FileLockStatus::acquired;
      return lock;
    }
    ::close(fd);
  }
  error = EAGAIN;
  return lock;
}

}  // namespace qor
