#include "ai/upscale/ai_upscale_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace qor {

struct AiUpscaleCacheLock::Slot {
  std::mutex mutex;
  std::size_t users = 0;  // guarded by the table mutex
};

namespace {

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}

// Slots live while a thread holds or waits for them.
std::map<std::string, std::shared_ptr<AiUpscaleCacheLock::Slot>>& slot_table() {
  static std::map<std::string, std::shared_ptr<AiUpscaleCacheLock::Slot>> table;
  return table;
}

}  // namespace

AiUpscaleCacheLock::AiUpscaleCacheLock(const std::string& cache_path) : path_(cache_path) {
  {
    std::lock_guard<std::mutex> lock(table_mutex());
    auto& slot = slot_table()[path_];
    if (!slot) slot = std::make_shared<Slot>();
    ++slot->users;
    slot_ = slot;
  }
  slot_->mutex.lock();
  // The lock file is never removed: unlinking it while another process waits
  // on the old inode would let a third one lock a new file at the same time.
  const std::string lock_path = path_ + ".lock";
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

AiUpscaleCacheLock::~AiUpscaleCacheLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor lets the flock go
  slot_->mutex.unlock();
  std::lock_guard<std::mutex> lock(table_mutex());
  if (--slot_->users == 0) slot_table().erase(path_);
}

}  // namespace qor
