#include "rip/stream/print_file_space.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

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

// The writer's process id in a temporary name "<prefix><pid>_<ns>_<attempt>",
// none for any other shape.
std::optional<std::int64_t> temp_name_pid(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const char* const end = name.data() + name.size();
  const char* p = name.data() + prefix.size();
  std::int64_t pid = 0;
  auto [after_pid, ec] = std::from_chars(p, end, pid);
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
  if (q != end) return std::nullopt;
  return pid;
}

}  // namespace

std::string print_file_temp_prefix(const std::string& target_path) {
  return fs::path(target_path).filename().string() + ".qor_tmp_";
}

std::size_t remove_stale_print_file_temps(const std::string& target_path) {
  const std::string prefix = print_file_temp_prefix(target_path);
  const fs::path folder(target_folder(target_path));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::optional<std::int64_t> pid = temp_name_pid(name, prefix);
    if (!pid || !process_is_gone(*pid)) continue;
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

void check_print_file_fits(const std::string& target_path, std::uint64_t file_bytes) {
  const std::string folder = target_folder(target_path);
  const std::optional<std::uint64_t> available = free_disk_bytes(folder);
  if (!available || file_bytes <= *available) return;
  throw std::runtime_error("StreamRip: print file of " + std::to_string(file_bytes) +
                           " bytes does not fit in the free space of '" + folder + "' (" +
                           std::to_string(*available) + " bytes available)");
}

}  // namespace qor
