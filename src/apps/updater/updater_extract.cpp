/*
 * Unpacks an update ZIP into a staging directory and checks that the result can be installed.
 * extract_update_zip works in a temporary directory and renames it into place once every entry has
 * succeeded. validate_package_layout runs on that staging directory afterwards and reports the
 * payload root, which is either the directory itself or a single wrapper folder inside it. The
 * last two functions decide whether one path lies within another.
 */
#include "apps/updater/internal/updater_extract.h"

#include "imaging/zip/zip_archive.h"
#include "update/updater_launch.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::updater {

namespace fs = std::filesystem;

namespace {

// ZIP records the system that made an entry in the high byte of "version made by", and 3 is Unix.
// Only then do the upper attribute bits hold a Unix mode.
constexpr std::uint8_t kUnixHost = 3;

void remove_tree_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  // Removal can be incomplete when something else is still writing to the tree, so it is repeated
  // up to ten times. symlink_status looks at the path itself, which makes a dangling link count as
  // still present.
  for (int attempt = 0; attempt < 10 && fs::exists(fs::symlink_status(path, ec)); ++attempt) {
    fs::remove_all(path, ec);
  }
}

// The mode the extracted file gets, or false for an entry that is not a
// plain file on its Unix host.
bool extracted_file_mode(const ZipEntry& entry, mode_t& mode) {
  // For example, 0x031E shifted right by 8 gives 3. An entry from another host has no Unix mode to
  // read and gets plain 0644, without an execute bit.
  if ((entry.version_made_by >> 8) != kUnixHost) {
    mode = 0644;
    return true;
  }
  // The Unix mode sits in the upper 16 bits: 0x81ED0000 gives 0x81ED, octal 100755, which is a
  // regular file with mode 0755. A symlink or device has another type and is refused below.
  const mode_t unix_mode = static_cast<mode_t>(entry.external_attributes >> 16);
  const mode_t type = unix_mode & S_IFMT;
  // Some archivers leave the type out; the bits alone still mean a file.
  if (type != 0 && type != S_IFREG) return false;
  // The mask drops setuid, setgid and sticky bits, and 0600 ensures that the owner can read and
  // replace the file: 0444 becomes 0644, and 04755 becomes 0755.
  mode = (unix_mode & 0777) | 0600;
  return true;
}

// Starts like a program (ELF or a script line) but cannot be run by its owner.
// A shared library is mapped, never run, so it needs no execute bit.
bool is_shared_library_name(const std::string& name) {
  const std::string file = fs::path(name).filename().string();
  const std::size_t at = file.find(".so");
  // ".so" must end the name or be followed by a dot: "libx.so" and "libx.so.1" match, "x.sound"
  // does not. A file named just ".so" is excluded by at > 0.
  return at != std::string::npos && at > 0 && (at + 3 == file.size() || file[at + 3] == '.');
}

// Reports only what it can prove. A file that cannot be examined or opened gives false, as does
// one with the owner's execute bit set.
bool is_unrunnable_program(const fs::path& path) {
  if (is_shared_library_name(path.string())) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXUSR) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 4> head{};
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  // The byte count is tested first, so a file shorter than the marker is not matched against the
  // zeros that fill the rest of the buffer.
  const bool elf = n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  return elf || script;
}

}  // namespace

// Any existing staging directory stays untouched until all entries are extracted, so a damaged
// archive does not destroy it. On a false result `error` holds the reason, and a generic text is
// filled in if the archive code gave none.
bool extract_update_zip(const std::string& package_path, const std::string& staging_dir, std::string& error) {
  error.clear();
  if (!is_zip_path(package_path)) {
    error = "Not a ZIP archive";
    return false;
  }
  if (staging_dir.empty()) {
    error = "Destination directory is empty";
    return false;
  }
  ZipArchive archive;
  if (!ZipArchive::load(package_path, archive, error)) {
    if (error.empty()) error = "ZIP parse failed";
    return false;
  }
  const fs::path stage(staging_dir);
  // Built by adding to the text: "/x/stage" gives "/x/stage_tmp", a sibling. The final rename then
  // stays within one parent directory and needs no copying.
  const fs::path temporary(staging_dir + "_tmp");
  // Clears what an interrupted run may have left, so old files cannot slip into the new package.
  remove_tree_quietly(temporary);
  std::error_code ec;
  fs::create_directories(temporary, ec);
  if (ec || !fs::is_directory(temporary)) {
    error = "Cannot create temporary extraction directory";
    return false;
  }
  for (const ZipEntry& entry : archive.entries) {
    mode_t mode = 0;
    std::string written;
    // The type is checked before extraction, so a refused entry writes nothing. The mode is set
    // last with chmod, which, unlike creating a file, is not narrowed by the umask.
    bool ok = extracted_file_mode(entry, mode);
    if (!ok) {
      error = "ZIP entry is not a regular file: " + entry.name;
    } else if (!archive.extract_entry(entry, temporary.string(), written, error)) {
      ok = false;
      if (error.empty()) error = "ZIP entry extract failed";
    } else if (::chmod(written.c_str(), mode) != 0) {
      ok = false;
      error = "ZIP entry extract failed";
    }
    if (!ok) {
      remove_tree_quietly(temporary);
      return false;
    }
  }
  // Must come before the rename, which cannot replace a directory that still has files in it.
  remove_tree_quietly(stage);
  fs::rename(temporary, stage, ec);
  if (ec) {
    remove_tree_quietly(temporary);
    error = "Cannot finalize extraction directory";
    return false;
  }
  return true;
}

// Every file the installed program needs to start: zelvo_gui alone answers
// only its report modes and loads the rest of itself from the library.
const std::vector<std::string>& default_required_payload_files() {
  static const std::vector<std::string> names = {"zelvo_gui", "libzelvo_gui_app.so", "zelvo_updater"};
  return names;
}

std::vector<std::string> effective_required_payload_files(const std::vector<std::string>& requested) {
  return requested.empty() ? default_required_payload_files() : requested;
}

// Returns true when nothing is missing. If the folder itself is absent or unreadable, every name
// is reported missing. Links are followed, so a link to a regular file counts as present.
bool find_missing_required_files(const std::string& folder, const std::vector<std::string>& names,
                                 std::vector<std::string>& missing) {
  missing.clear();
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec))) {
    missing = names;
    return false;
  }
  for (const std::string& name : names) {
    if (!fs::is_regular_file(fs::status(fs::path(folder) / name, ec))) missing.push_back(name);
  }
  return missing.empty();
}

bool check_package_layout_contract(const std::string& staging_dir, const std::vector<std::string>& required,
                                   std::string& payload_root, std::string& error) {
  // The list is checked before any name from it is joined to a directory.
  if (!update::validate_required_payload_files(required, &error)) return false;
  std::vector<std::string> missing_at_root;
  std::string root;
  if (find_missing_required_files(staging_dir, required, missing_at_root)) {
    root = staging_dir;
  }
  std::vector<fs::path> folders;
  if (root.empty()) {
    std::error_code ec;
    fs::directory_iterator it(staging_dir, ec);
    if (!ec) {
      // Iterates with error codes instead of exceptions. A failed increment may also end the loop
      // by itself, which is why `ec` is tested again after it.
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code status_ec;
        if (fs::is_directory(it->status(status_ec)) && !status_ec) folders.push_back(it->path());
      }
      if (ec) {
        error = "Update package layout could not be listed: " + ec.message();
        return false;
      }
    }
    std::vector<std::string> missing_in_wrapper;
    // Only directories are counted, so a readme beside the wrapper does no harm, but a second
    // folder makes the choice ambiguous and is refused.
    if (folders.size() == 1 && find_missing_required_files(folders.front().string(), required, missing_in_wrapper)) {
      root = folders.front().string();
    }
  }
  if (root.empty()) {
    error = "Update package layout mismatch. Required files are missing: ";
    // Lists what the top level lacks, even when a wrapper was examined: with two names missing the
    // text reads "a, b".
    for (std::size_t i = 0; i < missing_at_root.size(); ++i) error += (i ? ", " : "") + missing_at_root[i];
    error += ".";
    if (!folders.empty()) {
      error += " Supported layout is either flat ZIP root or a single top-level wrapper folder containing those files.";
    }
    return false;
  }
  // A program that lost its execute bit would install as a copy nobody can
  // start, with no way back.
  for (const std::string& name : required) {
    if (is_unrunnable_program(fs::path(root) / name)) {
      error = "Update package file is not executable: " + name;
      return false;
    }
  }
  // Written only after every check has passed, so a caller does not receive the root of a rejected
  // package.
  payload_root = root;
  return true;
}

bool validate_package_layout(const std::string& staging_dir, const std::vector<std::string>& required,
                             std::string& payload_root, std::string& error) {
  // Cleared first, so a failure leaves it empty and not with a value from an earlier call. An
  // empty `required` list is replaced by the default one.
  payload_root.clear();
  return check_package_layout_contract(staging_dir, effective_required_payload_files(required), payload_root, error);
}

bool is_within_directory(const std::string& base, const std::string& candidate) {
  std::error_code ec;
  // Resolves links and ".." in the existing part of the path and accepts a tail that does not
  // exist yet. If either path cannot be resolved, the answer is false.
  const fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return false;
  const fs::path c = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  return is_within_canonical_directory(b.string(), c.string());
}

// Compares text only, so both paths must already be canonical. With base "/a/b", "/a/b/c" gives
// "c" and passes, while "/a/bc" gives "../bc" and fails although it shares the prefix. The base
// itself gives "." and counts as inside.
bool is_within_canonical_directory(const std::string& base, const std::string& candidate) {
  const fs::path relative = fs::path(candidate).lexically_relative(fs::path(base));
  if (relative.empty() || relative.is_absolute()) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace qor::updater
