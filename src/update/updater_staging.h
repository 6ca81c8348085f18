#pragma once

// Starting the updater outside the installation it replaces: the installed
// updater (and the trust record it reads beside itself) is copied into a
// fresh private folder under the temporary folder, and that copy is started
// detached, in a session of its own, with the launch request as arguments.
// Every operation reports false and one message; nothing throws.

#include "update/updater_launch.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qor::update {

// Name of every staging folder; the rest is the monotonic clock in ns, "_",
// the process id, "_" and six random characters.
inline constexpr const char* kUpdaterLaunchDirPrefix = "qor_updater_launch_";
// Folders at least this old are removed before a new one is made.
inline constexpr std::int64_t kStaleUpdaterLaunchDirSeconds = 604800;

bool locate_installed_updater_helper(const std::filesystem::path& restart_exe, std::filesystem::path& updater,
                                     std::string* error = nullptr);

bool launch_isolated_updater_helper(const std::filesystem::path& installed_updater,
                                    const UpdaterLaunchRequest& request, std::string* error = nullptr);

// The staged copy is always "qor_updater" (mode 0700). Beside it go
// "update_trust.json" and the CA file it names by a bare file name, when
// they are regular files beside the installed updater (mode 0600); their
// names fill `copied`.
bool stage_isolated_updater_helper(const std::filesystem::path& installed_updater, std::string& staged_updater,
                                   std::string& staging_dir, std::vector<std::string>* copied = nullptr,
                                   std::string* error = nullptr);

// In $TMPDIR (else /tmp): removes real folders of this user whose name has
// the prefix and whose modification time is at least 7 days old. Never
// follows a link; errors are ignored.
void remove_stale_updater_launch_dirs();

// A new folder (mkdtemp, mode 0700) in $TMPDIR (else /tmp); empty when it
// cannot be made.
std::string create_updater_launch_dir();

// Stand-ins for the copy and the pause between attempts: Linux has no sharing
// locks and tests run as root, so busy and denied copies are injected. The
// copier returns 0 or an errno.
struct CopyFileOptions {
  mode_t mode = 0600;  // of the target, whatever the umask
  std::function<int(const std::string& source, const std::string& target, mode_t mode)> copier;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Copies, replacing the target. EACCES, EPERM, EBUSY and ETXTBSY are tried
// again 200 ms later, 8 attempts in all.
bool copy_file_with_retries(const std::string& source, const std::string& target, const std::string& label,
                            std::string* error = nullptr, const CopyFileOptions& options = {});

// "<label>: source='…', target='…', reason=<word>, code=<errno>,
// message='<strerror>', attempts=<n>" (attempts only when more than one).
std::string describe_copy_failure(const std::string& label, const std::string& source, const std::string& target,
                                  int error_code, int attempts);

bool start_isolated_updater_helper(const std::string& staged_updater, const std::string& staging_dir,
                                   const UpdaterLaunchRequest& request, std::string* error = nullptr);

}  // namespace qor::update
