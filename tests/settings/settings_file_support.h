/*
 * Gives settings tests a scope object that redirects the config folder through a process-wide
 * environment variable, so two overlapping objects must end in reverse order of creation.
 */
#pragma once

#include "support/temp_dir.h"
#include "support/text_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qor::test {

// Points ZELVO_CONFIG_HOME at a fresh folder for one test and restores it after.
class ScopedConfigHome {
 public:
  ScopedConfigHome() : root_(make_temp_dir("config")) {
    const char* old = std::getenv("ZELVO_CONFIG_HOME");
    // An unset variable and an empty one are different states, and the destructor has to restore
    // the right one.
    had_old_ = old != nullptr;
    // The text is copied before setenv, which may invalidate the pointer from getenv.
    if (old) old_ = old;
    setenv("ZELVO_CONFIG_HOME", root_.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (had_old_) {
      setenv("ZELVO_CONFIG_HOME", old_.c_str(), 1);
    } else {
      unsetenv("ZELVO_CONFIG_HOME");
    }
  }
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace qor::test
