#include "rip/stream/print_file_space.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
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

constexpr std::string_view kTempMark = ".qor_tmp_";

struct TempName {
  std::string target_name;
  std::int64_t pid = 0;
};

// Splits a temporary name "<target name>.qor_tmp_<pid>_<ns>_<attempt>"; none
// for any other shape. The writer's tail holds no second mark, so the last
// one ends the target's name.
std::optional<TempName> parse_temp_name(const std::string& name) {
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string::npos) return std::nullopt;
  const char* const end = name.data() + name.size();
  const char* p = name.data() + mark + kTempMark.size();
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
  return TempName{name.substr(0, mark), pid};
}

}  // namespace

std::string print_file_temp_prefix(const std::string& target_path) {
  return fs::path(target_path).filename().string() + std::string(kTempMark);
}

std::size_t remove_stale_print_file_temps(const std::string& target_path) {
  const std::string target_name = fs::path(target_path).filename().string();
  return remove_stale_print_file_temps_in(target_folder(target_path),
                                          [&](const std::string& name) { return name == target_name; });
}

std::size_t remove_stale_print_file_temps_in(const std::string& folder,
                                             const std::function<bool(const std::string&)>& is_target_name) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder.empty() ? std::string(".") : folder), ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::optional<TempName> temp = parse_temp_name(it->path().filename().string());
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

void check_print_file_fits(const std::string& target_path, std::uint64_t file_bytes) {
  const std::string folder = target_folder(target_path);
  const std::optional<std::uint64_t> available = free_disk_bytes(folder);
  if (!available || file_bytes <= *available) return;
  throw std::runtime_error("StreamRip: print file of " + std::to_string(file_bytes) +
                           " bytes does not fit in the free space of '" + folder + "' (" +
                           std::to_string(*available) + " bytes available)");
}

}  // namespace qor
