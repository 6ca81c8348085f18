#pragma once

// Path texts and file sizes over UTF-8 paths. Stateless and safe from any
// thread.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// Deletes each non-empty entry (a file, or an empty folder); failures are ignored.
void remove_listed_files(const std::vector<std::string>& paths);
// Sum of the readable sizes (links followed); unreadable entries add 0.
std::uint64_t total_file_size(const std::vector<std::string>& paths);
// The file's size (links followed), or 0.
std::uint64_t file_size_or_zero(const std::string& path);

// The last component: what follows the last "/". Empty when the path is empty,
// ends in "/" or is only the root.
std::string file_name_utf8(const std::string& path);

// Absolute (against the current folder; a leading "/" is absolute) and
// lexically normal, with "/" as the separator. Empty for an empty path.
std::string normalize_path_text(std::string path);

}  // namespace qor
