#pragma once

// A hot-folder file that exists but cannot be used (it cannot be read, is
// over its cap, or does not parse) is copied aside as "<name>.bad" before a
// save replaces it, so the evidence survives and the operator can be told
// where it is.

#include <cstdint>
#include <string>

namespace qor {

// True when the file exists and cannot be used; the reader's error goes to `cause`.
bool hotfolder_json_file_damaged(const std::string& path, std::uint64_t cap_bytes, std::string* cause = nullptr);

// Copies the file to path + ".bad" (an older copy is replaced); returns the
// copy's path, or an empty text when no copy could be made.
std::string keep_damaged_hotfolder_file(const std::string& path);

}  // namespace qor
