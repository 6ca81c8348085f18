/*
 * Builds a text that names a source file by its path and present state, then hashes it, so that a
 * changed size or write time gives a new key.
 */
#include "gui/runtime/workspace/previews/preview_cache_keys.h"

#include "core/fnv1a.h"
#include "nesting/vector/preview_image.h"
#include "platform/file_probe.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace qor::gui::runtime {

std::string source_cache_key_text(const std::string& path) {
  std::string key = path;
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(std::filesystem::path(path), ec) || ec) return key;
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
  // Size and time come from one status query: both are known, or neither.
  if (!file_size_and_write_time(path, size, write_time)) {
    // No time part follows here, so an unreadable file's text differs from the bare path of a
    // missing one.
    return key + "|" + std::to_string(std::numeric_limits<std::uint64_t>::max());
  }
  return key + "|" + std::to_string(size) + "|" + std::to_string(write_time);
}

std::string make_source_cache_key(const std::string& path) {
  return std::to_string(fnv1a_hash_seeded(source_cache_key_text(path)));
}

}  // namespace qor::gui::runtime
