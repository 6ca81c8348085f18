#pragma once

// The private folder one AI pack install attempt downloads, checks and runs
// its installer in (a whole installer, hundreds of megabytes). The attempt
// removes it when it ends, however it ends; a folder left by an attempt that
// never ended (the program was killed) is removed at the next start. An
// attempt holds a lock on its folder while it runs, so that a second program
// starting meanwhile leaves it alone.

#include <string>

namespace qor::gui::runtime {

// A fresh folder only this user can reach (mkdtemp, mode 0700) in $TMPDIR,
// else /tmp, else the working folder; empty when none can be made. The
// installer is downloaded, checked and run inside it, so nobody can plant a
// link at its name or swap the file between the check and the run.
std::string make_private_ai_pack_folder();

class AiPackWorkFolder {
 public:
  // A new private folder, locked; path() is empty when none could be made.
  AiPackWorkFolder();
  // Removes the folder and everything in it.
  ~AiPackWorkFolder();
  AiPackWorkFolder(const AiPackWorkFolder&) = delete;
  AiPackWorkFolder& operator=(const AiPackWorkFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_fd_ = -1;
};

// Removes the AI pack folders of this user that no running attempt holds, in
// the places make_private_ai_pack_folder makes them. Links are not followed.
void remove_abandoned_ai_pack_folders();

}  // namespace qor::gui::runtime
