/*
 * Names the temporary files of print writers, removes those whose process has ended, and tracks
 * the disk space promised to files still being written. A temporary name carries its target and
 * process id, so cleanup needs no more than a folder listing. Reservations share one list guarded
 * by a mutex: reserving checks the space and adds an entry, tracking ties the entry to its file so
 * that bytes already written stop counting, and releasing drops it. The list covers this process
 * alone.
 */
#include "rip/stream/internal/print_file_space.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/logger.h"
#include "platform/disk_space.h"
#include "platform/process_liveness.h"

namespace qor {

namespace {

namespace fs = std::filesystem;

std::string target_folder(const std::string& target_path) {
  const fs::path folder = fs::path(target_path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Used both to build and to parse temporary names, so the two change together.
constexpr std::string_view kTempMark = ".qor_tmp_";

struct TempName {
  std::string target_name;
  std::int64_t pid = 0;
};

// Splits a temporary name "<target name>.qor_tmp_<pid>_<ns>_<attempt>"; none
// for any other shape. The writer's tail holds no second mark, so the last
// one ends the target's name.
std::optional<TempName> parse_temp_name(const std::string& name) {
  // Searching from the end handles a temporary file of a temporary file:
  // "r.prt.qor_tmp_12_5_0.qor_tmp_34_9_1" gives the target "r.prt.qor_tmp_12_5_0" and process 34.
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string::npos) return std::nullopt;
  const char* const end = name.data() + name.size();
  const char* p = name.data() + mark + kTempMark.size();
  std::int64_t pid = 0;
  auto [after_pid, ec] = std::from_chars(p, end, pid);
  // Refuses a tail without a number and a process id too large for 64 bits.
  if (ec != std::errc() || after_pid == p) return std::nullopt;
  // Two more decimal fields, each after an underscore.
  const char* q = after_pid;
  for (int field = 0; field < 2; ++field) {
    if (q == end || *q != '_') return std::nullopt;
    ++q;
    const char* digits = q;
    while (q != end && *q >= '0' && *q <= '9') ++q;
    if (q == digits) return std::nullopt;
  }
  // Text after the third field means another program's name, which must not be taken for a
  // temporary file.
  if (q != end) return std::nullopt;
  return TempName{name.substr(0, mark), pid};
}

}  // namespace

std::string print_file_temp_prefix(const std::string& target_path) {
  return fs::path(target_path).filename().string() + std::string(kTempMark);
}

// Process id, clock reading and the caller's number together keep names apart between processes
// and between calls. The id has to come first after the mark, because the cleanup reads it there.
// A target without a folder gives a bare name.
std::string print_file_temp_path(const std::string& target_path, std::uint64_t tail) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::string name = print_file_temp_prefix(target_path);
  name += std::to_string(::getpid());
  name += "_";
  name += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  name += "_";
  name += std::to_string(tail);
  const fs::path folder = fs::path(target_path).parent_path();
  return folder.empty() ? name : (folder / name).string();
}

std::optional<std::string> print_file_temp_target(const std::string& file_name) {
  std::optional<TempName> temp = parse_temp_name(file_name);
  if (!temp) return std::nullopt;
  return std::move(temp->target_name);
}

std::size_t remove_stale_print_file_temps(const std::string& target_path) {
  const std::string target_name = fs::path(target_path).filename().string();
  // Accepts the one exact target name; the folder version leaves that choice to its callback.
  return remove_stale_print_file_temps_in(target_folder(target_path),
                                          [&](const std::string& name) { return name == target_name; });
}

std::size_t remove_stale_print_file_temps_in(const std::string& folder,
                                             const std::function<bool(const std::string&)>& is_target_name) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder.empty() ? std::string(".") : folder), ec);
  // A folder that cannot be listed counts as nothing removed, so a caller need not create it
  // first.
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::optional<TempName> temp = parse_temp_name(it->path().filename().string());
    // The name tests come first, so the process check runs just for temporary files of the wanted
    // targets. A file of a running writer stays.
    if (!temp || !is_target_name(temp->target_name) || !process_is_gone(temp->pid)) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    // unlink removes a link itself, never what it points to.
    if (::unlink(it->path().c_str()) == 0) {
      ++removed;
      Logger::info("HosonWriter: removed temporary file of an ended writer: ", it->path().string());
    }
  }
  return removed;
}

namespace {

// The print files this process is writing, each with the file system it
// writes on and what it was promised.
struct SpaceInFlight {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::uint64_t bytes = 0;
  std::string file;  // empty until the file exists
};

// Guards the list and the id counter below; the functions that touch them hold it or require the
// caller to.
std::mutex g_space_mutex;
std::vector<SpaceInFlight> g_space_in_flight;
// Starts at 1 because an id of 0 marks a reservation that holds nothing.
std::uint64_t g_next_space_id = 1;

std::optional<dev_t> folder_device(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// What the files in flight on `device` are still to write. Caller holds the lock.
std::uint64_t outstanding_on(dev_t device) {
  std::uint64_t sum = 0;
  for (const SpaceInFlight& entry : g_space_in_flight) {
    if (entry.device != device) continue;
    std::uint64_t held = 0;
    struct stat st {};
    // Bytes already in the file have lowered the free space, so counting them again would charge
    // them twice. A promise of 100 with 30 written still claims 70; without a file name or a
    // readable file the full promise counts.
    if (!entry.file.empty() && ::stat(entry.file.c_str(), &st) == 0 && st.st_size > 0) {
      held = static_cast<std::uint64_t>(st.st_size);
    }
    const std::uint64_t rest = entry.bytes > held ? entry.bytes - held : 0;
    // Stops at the largest value instead of wrapping, which would make a crowded disk look empty.
    sum = rest > UINT64_MAX - sum ? UINT64_MAX : sum + rest;
  }
  return sum;
}

// Throws when the file does not fit; returns the folder's device when the
// folder could be examined. Caller holds the lock.
std::optional<dev_t> check_fits_locked(const std::string& target_path, std::uint64_t file_bytes,
                                       const FreeSpaceProbe& probe) {
  const std::string folder = target_folder(target_path);
  // A probe given by the caller takes the place of the disk query.
  const std::optional<std::uint64_t> free_bytes = probe ? probe(folder) : free_disk_bytes(folder);
  // When the free space is unknown the file is let through, and the missing device tells the
  // caller that nothing can be reserved.
  if (!free_bytes) return std::nullopt;
  const std::optional<dev_t> device = folder_device(folder);
  const std::uint64_t reserved = device ? outstanding_on(*device) : 0;
  // With 1000 bytes free and 300 outstanding, 700 are available: a file of 700 passes and one of
  // 701 throws. Promises beyond the free space give zero, not a wrapped difference.
  const std::uint64_t available = *free_bytes > reserved ? *free_bytes - reserved : 0;
  if (file_bytes > available) {
    throw std::runtime_error("StreamRip: print file of " + std::to_string(file_bytes) +
                             " bytes does not fit in the free space of '" + folder + "' (" +
                             std::to_string(available) + " bytes available)");
  }
  return device;
}

}  // namespace

// Tests without reserving, so the answer can be outdated as soon as the lock is released.
void check_print_file_fits(const std::string& target_path, std::uint64_t file_bytes, const FreeSpaceProbe& probe) {
  const std::lock_guard<std::mutex> lock(g_space_mutex);
  check_fits_locked(target_path, file_bytes, probe);
}

PrintFileSpaceReservation reserve_print_file_space(const std::string& target_path, std::uint64_t file_bytes,
                                                   const FreeSpaceProbe& probe) {
  PrintFileSpaceReservation reservation;
  // The lock spans the check and the new entry; otherwise two threads could both be granted the
  // same free bytes.
  const std::lock_guard<std::mutex> lock(g_space_mutex);
  const std::optional<dev_t> device = check_fits_locked(target_path, file_bytes, probe);
  // The returned reservation has id 0, and tracking or releasing it does nothing.
  if (!device) return reservation;
  reservation.id_ = g_next_space_id++;
  g_space_in_flight.push_back({reservation.id_, *device, file_bytes, {}});
  return reservation;
}

PrintFileSpaceReservation::PrintFileSpaceReservation(PrintFileSpaceReservation&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

PrintFileSpaceReservation& PrintFileSpaceReservation::operator=(PrintFileSpaceReservation&& other) noexcept {
  // Without this test a self-move would release the entry it is meant to keep. The entry held so
  // far must go before its id is overwritten, or it would stay in the list with no owner.
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// Call it once the file being written has its name; until then the whole promise counts as
// outstanding.
void PrintFileSpaceReservation::track(const std::string& file_path) {
  if (id_ == 0) return;
  const std::lock_guard<std::mutex> lock(g_space_mutex);
  for (SpaceInFlight& entry : g_space_in_flight) {
    if (entry.id == id_) entry.file = file_path;
  }
}

void PrintFileSpaceReservation::release() noexcept {
  // An empty or moved-from reservation returns before taking the lock, and clearing the id at the
  // end makes a second release harmless.
  if (id_ == 0) return;
  const std::lock_guard<std::mutex> lock(g_space_mutex);
  g_space_in_flight.erase(std::remove_if(g_space_in_flight.begin(), g_space_in_flight.end(),
                                         [this](const SpaceInFlight& entry) { return entry.id == id_; }),
                          g_space_in_flight.end());
  id_ = 0;
}

}  // namespace qor
