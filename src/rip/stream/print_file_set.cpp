#include "rip/stream/print_file_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/logger.h"
#include "rip/stream/print_file_space.h"

namespace qor {

namespace {

namespace fs = std::filesystem;

bool is_print_file_extension(std::string_view text) { return text == ".prt" || text == ".prn"; }

struct BaseParts {
  std::string folder;  // "." for a base without one
  std::string name;
};

// The base is joined with its names as text, so its last component, even an
// empty one after a trailing separator, is where every name starts.
BaseParts split_base(const std::string& base) {
  const fs::path path(base);
  const std::string folder = path.parent_path().string();
  return {folder.empty() ? std::string(".") : folder, path.filename().string()};
}

}  // namespace

bool is_print_file_name_of_base(const std::string& file_name, const std::string& base_name) {
  if (file_name.size() <= base_name.size() || file_name.compare(0, base_name.size(), base_name) != 0) return false;
  std::string_view rest(file_name);
  rest.remove_prefix(base_name.size());
  if (is_print_file_extension(rest)) return true;
  if (rest.substr(0, 2) != "_S") return false;
  rest.remove_prefix(2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || rest[0] == '0') return false;
  return is_print_file_extension(rest.substr(digits));
}

std::size_t remove_stale_temps_of_base(const std::string& base) {
  const BaseParts parts = split_base(base);
  return remove_stale_print_file_temps_in(parts.folder, [&](const std::string& target) {
    if (is_print_file_name_of_base(target, parts.name)) return true;
    const std::optional<std::string> staged_for = print_file_temp_target(target);
    return staged_for && is_print_file_name_of_base(*staged_for, parts.name);
  });
}

std::vector<std::string> remove_print_files_of_base_except(const std::string& base,
                                                           const std::vector<std::string>& keep) {
  const BaseParts parts = split_base(base);
  std::set<std::string> kept;
  for (const std::string& path : keep) kept.insert(fs::path(path).filename().string());

  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(parts.folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_print_file_name_of_base(name, parts.name) || kept.count(name) != 0) continue;
    std::error_code type_ec;
    if (fs::is_directory(it->symlink_status(type_ec))) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());

  std::vector<std::string> removed;
  for (const std::string& name : names) {
    const std::string path = base + name.substr(parts.name.size());
    // unlink removes a link itself, never what it points to.
    if (::unlink(path.c_str()) == 0) {
      Logger::info("RIP job: removed print file of an earlier job: ", path);
      removed.push_back(path);
    } else if (errno != ENOENT) {
      Logger::warn("RIP job: cannot remove print file of an earlier job: ", path, ": ", std::strerror(errno));
    }
  }
  return removed;
}

StagedPrintFile stage_print_file(const std::string& path, std::size_t sheet) {
  return {print_file_temp_path(path, sheet), path};
}

void commit_staged_print_files(const std::vector<StagedPrintFile>& files) {
  for (const StagedPrintFile& file : files) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file.path, ec))) {
      throw std::runtime_error("RIP job: cannot move '" + file.staged + "' to '" + file.path +
                               "': " + std::strerror(EISDIR));
    }
  }
  std::set<std::string> folders;
  for (const StagedPrintFile& file : files) {
    if (::rename(file.staged.c_str(), file.path.c_str()) != 0) {
      throw std::runtime_error("RIP job: cannot move '" + file.staged + "' to '" + file.path +
                               "': " + std::strerror(errno));
    }
    folders.insert(split_base(file.path).folder);
  }
  // The names the job's set took reach the disk before anyone is told of them.
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

void discard_staged_print_files(const std::vector<StagedPrintFile>& files) noexcept {
  for (const StagedPrintFile& file : files) ::unlink(file.staged.c_str());
}

}  // namespace qor
