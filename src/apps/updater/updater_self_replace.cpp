/*
 * Puts a new updater file in the place of the existing one at once, by rename, or by copy and
 * rename when source and target lie on different file systems. File system calls go through an
 * InstallFileSystem, the real one unless the caller passes another, and report failure as an errno
 * value.
 */
#include "apps/updater/internal/updater_self_replace.h"

#include "update/update_trace.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qor::updater {

namespace fs = std::filesystem;

namespace {

bool replace_failed(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

std::string move_text(const std::string& source, const std::string& target, int code) {
  return "source='" + source + "', target='" + target + "', code=" + std::to_string(code) + ", message='" +
         std::strerror(code) + "'.";
}

// Across file systems: a synced copy beside the target, then the rename.
int copy_across(update::InstallFileSystem& fs, const std::string& source, const std::string& target, mode_t mode) {
  // The copy is made beside the target, so the final rename stays within one file system and swaps
  // the file in one step.
  const std::string temp = update::make_atomic_replace_temp_name(target, 1, 0);
  if (const int e = update::copy_file_synced(fs, source, temp, mode)) return e;
  if (const int e = fs.rename(temp, target)) {
    fs.remove_file(temp);
    return e;
  }
  fs.remove_file(source);
  return 0;
}

}  // namespace

bool schedule_deferred_self_replace(const std::string& source, const std::string& target, std::string* error,
                                    update::InstallFileSystem* file_system) {
  update::InstallFileSystem& fs = file_system != nullptr ? *file_system : update::real_install_file_system();
  struct stat st{};
  if (fs.status(source, st) != 0) return replace_failed(error, "Deferred updater source file is missing.");
  if (target.empty()) return replace_failed(error, "Deferred updater target path is empty.");
  int e = fs.rename(source, target);
  // The mask keeps the permission, set-user-ID, set-group-ID and sticky bits and drops the file
  // type.
  if (e == EXDEV) e = copy_across(fs, source, target, st.st_mode & 07777);
  // A rename is durable only once its directory entry has reached the disk.
  if (e == 0) e = fs.sync_directory(fs::path(target).parent_path().string());
  if (e == 0) return true;
  // These codes point to a busy or protected target. No delayed replacement is available, so the
  // message carries EOPNOTSUPP while the trace keeps the real code.
  if (e == EBUSY || e == ETXTBSY || e == EACCES || e == EPERM) {
    update::append_update_trace_event("deferred_self_replace_warning",
                                      {{"source", source},
                                       {"target", target},
                                       {"immediate_error_code", std::to_string(e)},
                                       {"immediate_error", std::strerror(e)},
                                       {"fallback", "delay_until_reboot_not_supported"}});
    return replace_failed(error, "Cannot schedule updater replacement on reboot: " + move_text(source, target, EOPNOTSUPP));
  }
  return replace_failed(error, "Cannot replace updater file immediately: " + move_text(source, target, e));
}

}  // namespace qor::updater
