#include "gui/runtime/ai_pack_work_folder.h"

#include "core/logger.h"
#include "platform/app_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAiPackFolderPrefix = "zelvo_ai_pack_";
constexpr std::size_t kAiPackFolderSuffix = 6;  // mkdtemp's XXXXXX

// The folders the attempts are made in: the temporary folder, else the working folder.
std::vector<std::string> ai_pack_folder_patterns() {
  return {temp_root_dir(std::string(kAiPackFolderPrefix) + "XXXXXX"),
          "./" + std::string(kAiPackFolderPrefix) + "XXXXXX"};
}

// The folder opened without following a link, when it is a folder of this user.
int open_own_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void remove_ai_pack_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) Logger::warn("AI pack: cannot remove the download folder ", path, ": ", ec.message());
}

}  // namespace

std::string make_private_ai_pack_folder() {
  for (std::string pattern : ai_pack_folder_patterns()) {
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return {};
}

AiPackWorkFolder::AiPackWorkFolder() {
  // A start of the program could take a fresh folder for a leftover between
  // mkdtemp and the lock: then the folder is gone and another is made.
  for (int attempt = 0; attempt < 3 && path_.empty(); ++attempt) {
    std::string made = make_private_ai_pack_folder();
    if (made.empty()) return;
    const int fd = open_own_folder(made);
    if (fd < 0) continue;
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    path_ = std::move(made);
    lock_fd_ = fd;
  }
}

AiPackWorkFolder::~AiPackWorkFolder() {
  if (!path_.empty()) remove_ai_pack_tree(path_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void remove_abandoned_ai_pack_folders() {
  for (const std::string& pattern : ai_pack_folder_patterns()) {
    const fs::path parent = fs::path(pattern).parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() != kAiPackFolderPrefix.size() + kAiPackFolderSuffix ||
          name.compare(0, kAiPackFolderPrefix.size(), kAiPackFolderPrefix) != 0) {
        continue;
      }
      const std::string path = it->path().string();
      const int fd = open_own_folder(path);
      if (fd < 0) continue;
      // A running attempt holds its lock: that folder is in use.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        Logger::info("AI pack: removing the download folder an earlier attempt left: ", path);
        remove_ai_pack_tree(path);
      }
      ::close(fd);
    }
  }
}

}  // namespace qor::gui::runtime
