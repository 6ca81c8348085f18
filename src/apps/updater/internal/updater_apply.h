#pragma once

// Putting the extracted payload into the installation folder. Nothing there
// changes until every staged path is checked, the program files match the
// signed payload manifest and no process holds a program file any more.
// Then each file is backed up into "<target>/.zelvo_update/backup",
// journaled and replaced by a synced temporary copy beside it
// ("<name>.qor_update_tmp_<pid>_<ms>_<attempt>_<candidate>", O_CREAT|O_EXCL,
// the staged file's mode) and one rename, retried 8 times 200 ms apart while
// busy, running, refused or not permitted; when a file fails, the journaled
// replacements are undone newest first. The journal on disk lets the next
// start repair a crash at any point.

#include "apps/updater/internal/updater_close.h"
#include "update/file_checks.h"
#include "update/install_journal.h"
#include "update/updater_staging.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qor::updater {

// Stand-ins for tests; empty members use the real file system, the signed
// payload manifest of the payload root, the running program's path,
// sleeping and the real close loop.
struct ApplySeam {
  update::InstallFileSystem* fs = nullptr;
  update::PayloadBinaryVerifier verifier;
  std::string running_updater_path;  // "-" : none
  std::function<void(std::chrono::milliseconds)> sleep;
  CloseLoopSeam close;
};

inline constexpr int kReplaceAttempts = 8;
inline constexpr int kReplaceTempCandidates = 32;

bool apply_staged_update(const std::string& payload_root, const std::string& target_dir, std::uint32_t main_pid,
                         ApplyCloseContext* close_context, bool require_signed_payload_binaries, std::string* error,
                         const ApplySeam& seam = {});

// Both weakly canonical and the target inside the folder.
bool normalize_update_paths(const std::string& target_dir, const std::string& target_path, std::string* error);

}  // namespace qor::updater
