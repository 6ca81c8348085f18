/*
 * Deletes and measures files and reshapes path texts; file-system errors turn into a skipped
 * entry, a zero size or a path left relative, not into exceptions.
 */
#include "core/file_paths.h"

#include <filesystem>
#include <system_error>

namespace qor {
namespace {

namespace fs = std::filesystem;

}  // namespace

void remove_listed_files(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::error_code ec;
    fs::remove(fs::path(p), ec);  // a file, a link itself, or an empty folder
  }
}

std::uint64_t total_file_size(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const auto& p : paths) total += file_size_or_zero(p);
  return total;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  const auto size = fs::file_size(fs::path(path), ec);
  // On an error file_size returns the largest value of its type, not 0, so `ec` has to decide.
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string file_name_utf8(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

std::string normalize_path_text(std::string path) {
  if (path.empty()) return {};
  try {
    fs::path p(path);
    if (path.front() != '/') {
      std::error_code ec;
      const fs::path cwd = fs::current_path(ec);
      if (!ec) p = cwd / p;
    }
    // Works on the text alone: from /w, "a/../b" gives "/w/b" even when a is a link or does not
    // exist.
    return p.lexically_normal().string();
  } catch (...) {
    return path;
  }
}

}  // namespace qor
