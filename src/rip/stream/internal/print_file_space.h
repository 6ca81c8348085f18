#pragma once

// Disk-side checks made before a print file's first byte: temporary files
// left by writers that died are cleared away, and a file that cannot fit in
// the free space of its folder is refused instead of filling the disk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qor {

// The start of the name of every temporary file of `target_path`: its file
// name + ".qor_tmp_"; the writer's process id and a unique tail follow.
std::string print_file_temp_prefix(const std::string& target_path);

// A temporary path beside `target_path`: the prefix above, this process's id,
// the steady clock in nanoseconds and `tail`, joined by underscores.
std::string print_file_temp_path(const std::string& target_path, std::uint64_t tail);

// The file name a temporary file named `file_name` stands for (its name
// before the mark); none when `file_name` is no temporary file's name.
std::optional<std::string> print_file_temp_target(const std::string& file_name);

// Removes the temporary files of `target_path` whose writer process is gone;
// files of live processes and every other name stay. Returns the count
// removed; never fails.
std::size_t remove_stale_print_file_temps(const std::string& target_path);

// The same for every target in `folder` ("" for the current one) whose file
// name `is_target_name` accepts.
std::size_t remove_stale_print_file_temps_in(const std::string& folder,
                                             const std::function<bool(const std::string&)>& is_target_name);

// The bytes a folder's file system has left for this user; none when the
// folder cannot be examined. Tests put a fixed figure in place of the disk's.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

// Throws "StreamRip: print file of N bytes does not fit in the free space of
// '<folder>' (M bytes available)" when `file_bytes` exceed the space left to
// this user beside `target_path`: the free space less what the print files
// this process is writing on the same file system still hold reserved. A
// folder that cannot be examined is left to the writer, which reports it when
// it cannot create its file. An empty probe reads the disk.
void check_print_file_fits(const std::string& target_path, std::uint64_t file_bytes,
                           const FreeSpaceProbe& probe = {});

// Space promised to one print file being written, so that sheets written side
// by side are not each told that the whole free space is theirs. Once the
// file is named (`track`), only the part it has not written yet stays
// reserved, since the free space already counts what it holds. Released when
// destroyed or by `release`.
class PrintFileSpaceReservation {
 public:
  PrintFileSpaceReservation() = default;
  ~PrintFileSpaceReservation() { release(); }
  PrintFileSpaceReservation(PrintFileSpaceReservation&& other) noexcept;
  PrintFileSpaceReservation& operator=(PrintFileSpaceReservation&& other) noexcept;
  PrintFileSpaceReservation(const PrintFileSpaceReservation&) = delete;
  PrintFileSpaceReservation& operator=(const PrintFileSpaceReservation&) = delete;

  void track(const std::string& file_path);
  void release() noexcept;
  bool held() const { return id_ != 0; }

 private:
  friend PrintFileSpaceReservation reserve_print_file_space(const std::string&, std::uint64_t,
                                                            const FreeSpaceProbe&);
  std::uint64_t id_ = 0;
};

// check_print_file_fits and, when the file fits, its reservation, in one step
// that no other reservation of this process comes between. Nothing is
// reserved when the folder cannot be examined.
PrintFileSpaceReservation reserve_print_file_space(const std::string& target_path, std::uint64_t file_bytes,
                                                   const FreeSpaceProbe& probe = {});

}  // namespace qor
