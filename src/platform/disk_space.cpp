/*
 * Asks statvfs about one folder, the current one when the name is empty.
 */
#include "platform/disk_space.h"

#include <cerrno>

#include <sys/statvfs.h>

namespace qor {

std::optional<std::uint64_t> free_disk_bytes(const std::string& folder) {
  struct statvfs info {};
  int rc = 0;
  do {
    rc = ::statvfs(folder.empty() ? "." : folder.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  const std::uint64_t blocks = info.f_bavail;
  // Tested by division, since the product itself could wrap round to a small number.
  if (block != 0 && blocks > UINT64_MAX / block) return UINT64_MAX;
  return blocks * block;
}

}  // namespace qor
