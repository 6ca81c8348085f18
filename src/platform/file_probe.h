#pragma once

// File probes: "can this file be read while nobody writes it?" and a file's
// last-write time in Unix seconds, nanoseconds or file-time ticks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace qor {

// True when the path names an existing regular file that opens for reading
// and that no process (this one included) holds open for writing. False for
// an empty or non-UTF-8 path, a missing file and a directory.
bool probe_file_readable_exclusive(const std::string& path);

// The last-write time in whole seconds since 1970 (0 for an earlier time).
// On failure: false, seconds 0 and the errno in `error`.
bool file_mtime_unix_seconds(const std::filesystem::path& path, std::uint64_t& seconds,
                             std::error_code* error = nullptr);

// The seconds of file_mtime_unix_seconds; 0 when unavailable.
std::uint64_t file_mtime_seconds(const std::filesystem::path& path,
                                 std::error_code* error = nullptr);

// The last-write time (st_mtim) in nanoseconds since 1970, 0 for an earlier
// time: the cache keys use it, so a rewrite within the same second still
// counts as a change. On failure: false, nanoseconds 0 and the errno.
bool file_mtime_unix_nanoseconds(const std::filesystem::path& path, std::uint64_t& nanoseconds,
                                 std::error_code* error = nullptr);

// The size and the last-write time of a file, following links, the time as
// Windows file-time ticks: 100 ns since 1601-01-01 UTC, so that values kept
// by earlier versions of the caches still compare. On failure: false, and
// both outputs untouched.
bool file_size_and_write_time(const std::string& path, std::uint64_t& size_bytes, std::int64_t& write_time);

// Takes a write lease on `fd` (open for writing) and lets it go at once:
// 0 when no other open file description of the file exists, EAGAIN while
// one does, another errno where leases are not available, ENOLCK also when
// the lease-break signal cannot be kept harmless.
int probe_write_lease(int fd);

namespace file_probe_detail {
// The answer without a lease, from the open files listed under /proc: false
// when any process has the file open for writing. Used where leases are not
// available (file not ours, file system without leases).
bool nobody_writes_by_proc_scan(const std::string& path);
}  // namespace file_probe_detail

}  // namespace qor
