#pragma once

// Disk-side checks made before a print file's first byte: temporary files
// left by writers that died are cleared away, and a file that cannot fit in
// the free space of its folder is refused instead of filling the disk.

#include <cstdint>
#include <functional>
#include <string>

namespace qor {

// The start of the name of every temporary file of `target_path`: its file
// name + ".qor_tmp_"; the writer's process id and a unique tail follow.
std::string print_file_temp_prefix(const std::string& target_path);

// Removes the temporary files of `target_path` whose writer process is gone;
// files of live processes and every other name stay. Returns the count
// removed; never fails.
std::size_t remove_stale_print_file_temps(const std::string& target_path);

// The same for every target in `folder` ("" for the current one) whose file
// name `is_target_name` accepts.
std::size_t remove_stale_print_file_temps_in(const std::string& folder,
                                             const std::function<bool(const std::string&)>& is_target_name);

// Throws "StreamRip: print file of N bytes does not fit in the free space of
// '<folder>' (M bytes available)" when `file_bytes` exceed the space left to
// this user beside `target_path`. A folder that cannot be examined is left to
// the writer, which reports it when it cannot create its file.
void check_print_file_fits(const std::string& target_path, std::uint64_t file_bytes);

}  // namespace qor
