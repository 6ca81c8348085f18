#pragma once

// Free space of a file system, as an unprivileged writer sees it.

#include <cstdint>
#include <optional>
#include <string>

namespace qor {

// Bytes still available to this user on the file system that holds `folder`
// (blocks reserved for root do not count); none when the folder cannot be
// examined (missing, not a folder, no permission).
std::optional<std::uint64_t> free_disk_bytes(const std::string& folder);

}  // namespace qor
