#pragma once

// The process's current folder changed for one scope and put back after it.
// The folder is process-wide: only for a test that starts no thread which
// reads relative paths meanwhile.

#include <filesystem>

namespace qor::test {

class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& path) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentPath() { std::filesystem::current_path(saved_); }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace qor::test
