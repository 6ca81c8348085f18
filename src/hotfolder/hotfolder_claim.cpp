/*
 * Takes and gives up the claim on a folder through two locks: a non-blocking flock on the folder's
 * descriptor, then an exclusive lock on a file inside it. Either lock is enough to hold the claim,
 * but finding either one taken by someone else refuses it. The lock members are set only at the
 * successful end of a take, so after any other result nothing is held.
 */
#include "hotfolder/hotfolder_claim.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

std::string claim_file_path(const std::string& folder) {
  return (std::filesystem::path(folder) / kHotFolderClaimFileName).string();
}

}  // namespace

HotFolderClaim::~HotFolderClaim() { release(); }

void HotFolderClaim::release() noexcept {
  // The file goes first, while the folder's own lock, if there is one, still keeps other programs
  // of this computer out.
  file_.release();
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  folder_.clear();
}

HotFolderClaimStatus HotFolderClaim::take(const std::string& folder) {
  // Paths are compared as text, so another spelling of the same folder releases the claim and
  // takes it again.
  if (held() && folder_ == folder) return HotFolderClaimStatus::held;
  release();
  problem_.clear();

  int fd;
  do {
    // Without O_CLOEXEC a program started from this one would inherit the descriptor, and with it
    // the flock, which could then outlive the release here.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    problem_ = std::strerror(errno);
    // A folder that is there but cannot be opened (no descriptors left, no
    // permission) is not away: the claim fails and says why.
    struct stat info {};
    const bool there = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return there ? HotFolderClaimStatus::failed : HotFolderClaimStatus::folder_unavailable;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved at once, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    fd = -1;
    if (error == EWOULDBLOCK) return HotFolderClaimStatus::held_elsewhere;
    // No folder locks here (some network shares): the file alone decides.
  }

  FileLockStatus status = FileLockStatus::failed;
  int error = 0;
  ExclusiveFileLock file = ExclusiveFileLock::try_acquire(claim_file_path(folder), status, error);
  if (status == FileLockStatus::busy) {
    if (fd >= 0) ::close(fd);
    return HotFolderClaimStatus::held_elsewhere;
  }
  if (status != FileLockStatus::acquired) {
    problem_ = std::strerror(error);
    // With the folder lock in hand the claim still succeeds without its file, and problem_ keeps
    // the reason for local_only claims.
    if (fd < 0) return HotFolderClaimStatus::failed;
  }
  folder_ = folder;
  folder_fd_ = fd;
  file_ = std::move(file);
  return HotFolderClaimStatus::held;
}

}  // namespace qor
