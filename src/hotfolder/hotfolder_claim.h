#pragma once

// A program's claim on its watched folder: only the holder takes files from
// it, so two programs that watch one folder never print a file twice. The
// claim is ".zelvo_hotfolder.lock" in the folder under an exclusive lock,
// which programs on other computers that share the folder see as well, plus
// a lock on the folder itself, which needs no file and so also guards a
// folder this user may not write, among the programs of this computer. The
// kernel drops both when the holder ends in any way, so a crashed program's
// claim is free again; a holder that lets go removes the file.
//
// The hot-folder service's worker thread owns its claim; nothing else
// touches it.

#include "platform/exclusive_file_lock.h"

#include <string>

namespace qor {

inline constexpr char kHotFolderClaimFileName[] = ".zelvo_hotfolder.lock";
// Beside the claim file, in the journal's form: the versions of kept files
// the holder recorded as processed, so that a program taking the folder
// over after it passes them over too.
inline constexpr char kHotFolderFolderRecordFileName[] = ".zelvo_hotfolder_processed.json";

enum class HotFolderClaimStatus : int {
  held = 0,
  held_elsewhere = 1,      // another program holds the folder
  folder_unavailable = 2,  // no folder there (away, or not a folder)
  failed = 3,              // the folder cannot be opened, or neither lock can be had; see problem()
};

class HotFolderClaim {
 public:
  HotFolderClaim() = default;
  ~HotFolderClaim();
  HotFolderClaim(const HotFolderClaim&) = delete;
  HotFolderClaim& operator=(const HotFolderClaim&) = delete;

  // Takes the claim on `folder`, or keeps the one held on it; a claim on
  // another folder is let go first. Never blocks.
  HotFolderClaimStatus take(const std::string& folder);
  void release() noexcept;

  bool held() const { return folder_fd_ >= 0 || file_.held(); }
  const std::string& folder() const { return folder_; }
  // Held, but without the lock file (the folder is not writable here):
  // programs on other computers do not see this claim.
  bool local_only() const { return held() && !file_.held(); }
  // The system's reason of the last failure to open the folder or to make
  // the lock file; empty when none.
  const std::string& problem() const { return problem_; }

 private:
  std::string folder_;
  int folder_fd_ = -1;  // holds the folder's own lock, when it could be had
  ExclusiveFileLock file_;
  std::string problem_;
};

}  // namespace qor
