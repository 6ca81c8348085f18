/*
 * Manages the print files of one output base as a set, from temporary names through finished files
 * to a hidden record of them. Sheets are staged beside their final paths and moved into place by
 * the commit; afterwards the replace step deletes recorded files that were not written again and
 * records the new set. The clash check has to run before the commit, because it compares the file
 * on disk with another base's record and a move changes that file. Inode, size and modification
 * time decide whether a file still belongs to a base, so files replaced by others are left alone.
 */
#include "rip/stream/print_file_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/logger.h"
#include "platform/file_ops.h"
#include "rip/stream/internal/print_file_space.h"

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
  // The name must be longer than the base name, which guarantees a non-empty rest. For base "r",
  // "r_S12.prt" leaves "_S12.prt", then "12.prt", then two digits and the extension.
  if (file_name.size() <= base_name.size() || file_name.compare(0, base_name.size(), base_name) != 0) return false;
  std::string_view rest(file_name);
  rest.remove_prefix(base_name.size());
  if (is_print_file_extension(rest)) return true;
  if (rest.substr(0, 2) != "_S") return false;
  rest.remove_prefix(2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // The digit count is tested first, so the first character is read only when it is a digit.
  // Refusing a leading zero rules out both sheet 0 and "_S01".
  if (digits == 0 || rest[0] == '0') return false;
  return is_print_file_extension(rest.substr(digits));
}

std::size_t remove_stale_temps_of_base(const std::string& base) {
  const BaseParts parts = split_base(base);
  // The callback gets the name a temporary file stands for. That is either a print file of the
  // base or, when the writer was filling a staged sheet, the staged name itself; stripping one
  // more temporary tail then leads to the print file.
  return remove_stale_print_file_temps_in(parts.folder, [&](const std::string& target) {
    if (is_print_file_name_of_base(target, parts.name)) return true;
    const std::optional<std::string> staged_for = print_file_temp_target(target);
    return staged_for && is_print_file_name_of_base(*staged_for, parts.name);
  });
}

namespace {

// What identifies one file on disk; a file written again or replaced differs.
struct PrintFileIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  // The three fields must agree together: a rewrite in place can keep the inode, and a replacement
  // can keep the size.
  bool operator==(const PrintFileIdentity&) const = default;
};

// The identity of a regular file or a link at `path` (a link is the base's
// file itself, never its target); none for a folder or nothing.
std::optional<PrintFileIdentity> print_file_identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  PrintFileIdentity id;
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

// The first line of a record. A file that starts differently reads as an empty set, so a changed
// record format needs a changed line here.
constexpr const char* kSetRecordHeader = "zelvo print file set 1";

// Names are kept one a line, so a line break (and the escape sign) is escaped.
std::string escape_record_name(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '%') out += "%25";
    else if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else out += c;
  }
  return out;
}

// Reverses the three escapes above and gives none for another code. A percent sign near the end
// yields a shorter piece of text, which matches no code, so a cut-off escape is refused too.
std::optional<std::string> unescape_record_name(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::string code = text.substr(i + 1, 2);
    if (code == "25") out += '%';
    else if (code == "0A") out += '\n';
    else if (code == "0D") out += '\r';
    else return std::nullopt;
    // Together with the loop's own step this passes the whole three-character escape.
    i += 2;
  }
  return out;
}

using RecordedSet = std::map<std::string, PrintFileIdentity>;  // file name -> identity when recorded

// Only names that are the base's print files, in its own folder, are taken
// from a record: a damaged or planted record never reaches another file.
RecordedSet read_set_record(const std::string& base) {
  RecordedSet set;
  std::ifstream in(print_file_set_record_path(base), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kSetRecordHeader) return set;
  const std::string base_name = split_base(base).name;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    PrintFileIdentity id;
    // Reads exactly one separator after the numbers, so a name that begins with spaces keeps them.
    // A line that does not fit is skipped and the following ones are still read.
    if (!(fields >> id.inode >> id.size >> id.mtime_ns) || fields.get() != ' ') continue;
    std::string rest;
    std::getline(fields, rest);
    const std::optional<std::string> name = unescape_record_name(rest);
    if (!name || name->find('/') != std::string::npos || !is_print_file_name_of_base(*name, base_name)) continue;
    set[*name] = id;
  }
  return set;
}

bool still_recorded_file(const std::string& path, const PrintFileIdentity& recorded) {
  const std::optional<PrintFileIdentity> now = print_file_identity(path);
  return now && *now == recorded;
}

std::string base_file_path(const std::string& base, const std::string& name) {
  // Appends the name's ending to the base as it was given: base "out/r" and name "r_S2.prt" make
  // "out/r_S2.prt". The name must start with the base's file name, which reading the record has
  // ensured.
  return base + name.substr(split_base(base).name.size());
}

void write_set_record(const std::string& base, const RecordedSet& set) {
  const std::string path = print_file_set_record_path(base);
  // An empty set is stored as no record at all, and a record that is already absent is no problem.
  // Failures here are logged and not passed on, as the print files themselves are in place.
  if (set.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Logger::warn("RIP job: cannot remove the print file record ", path, ": ", std::strerror(errno));
    }
    return;
  }
  std::string content = std::string(kSetRecordHeader) + "\n";
  for (const auto& [name, id] : set) {
    content += std::to_string(id.inode) + " " + std::to_string(id.size) + " " + std::to_string(id.mtime_ns) + " " +
               escape_record_name(name) + "\n";
  }
  AtomicWriteOptions options;
  options.create_parent_directories = false;
  const FileOpResult written = atomic_write_file(path, content, options);
  if (!written.ok) Logger::warn("RIP job: cannot write the print file record ", path, ": ", written.message);
}

// The other base whose naming leads to `name` too: for sheet k of base "r"
// ("r_S<k>.prt") the single file of base "r_S<k>", and the other way round.
std::optional<std::string> other_base_name_of(const std::string& name, const std::string& base_name) {
  if (!is_print_file_name_of_base(name, base_name)) return std::nullopt;
  // Both extensions have four characters, so this cuts either one.
  const std::string stem = name.substr(0, name.size() - 4);
  // A stem longer than the base name means a sheet: for base "r", "r_S1.prt" has the stem "r_S1",
  // which is the base whose single file has that name.
  if (stem != base_name) return stem;
  const std::size_t mark = stem.rfind("_S");
  if (mark == std::string::npos) return std::nullopt;
  const std::string shorter = stem.substr(0, mark);
  // Cutting at the last "_S" turns "r_S1" into "r", but the shorter base counts only if its naming
  // really yields this name. "r_S01.prt" and "r_Sx.prt" therefore lead to no other base.
  if (!is_print_file_name_of_base(name, shorter) || shorter == stem) return std::nullopt;
  return shorter;
}

}  // namespace

std::string print_file_set_record_path(const std::string& base) {
  const BaseParts parts = split_base(base);
  // Base "out/r" gives "out/.r.qor_set"; the folder text is kept as the caller wrote it.
  return base.substr(0, base.size() - parts.name.size()) + "." + parts.name + ".qor_set";
}

bool is_print_file_set_record_name(const std::string& file_name) {
  constexpr std::string_view suffix = ".qor_set";
  // The extra one demands at least one character between the leading dot and the suffix, so
  // ".qor_set" alone is no record.
  return file_name.size() > suffix.size() + 1 && file_name.front() == '.' && file_name.ends_with(suffix);
}

// Call this once the new files stand at their paths, because their identities are read from disk
// here.
std::vector<std::string> replace_recorded_print_file_set(const std::string& base,
                                                         const std::vector<std::string>& keep) {
  std::set<std::string> kept;
  for (const std::string& path : keep) kept.insert(fs::path(path).filename().string());

  RecordedSet next;
  std::vector<std::string> removed;
  for (const auto& [name, id] : read_set_record(base)) {
    // A name written again now holds the new file; its fresh identity is taken in the second loop.
    if (kept.count(name) != 0) continue;
    const std::string path = base_file_path(base, name);
    // A file replaced since the record was made is no longer this base's.
    if (!still_recorded_file(path, id)) continue;
    // unlink removes a link itself, never what it points to.
    if (::unlink(path.c_str()) == 0) {
      Logger::info("RIP job: removed print file of an earlier job: ", path);
      removed.push_back(path);
    } else if (errno != ENOENT) {
      Logger::warn("RIP job: cannot remove print file of an earlier job: ", path, ": ", std::strerror(errno));
      // Keeping the old identity lets the next job on this base try the removal again.
      next[name] = id;
    }
  }
  for (const std::string& path : keep) {
    // A path with nothing there, or with a folder, is left out of the record.
    if (const std::optional<PrintFileIdentity> id = print_file_identity(path)) {
      next[fs::path(path).filename().string()] = *id;
    }
  }
  // Written after the removals. If the process ends in between, the old record still names the
  // removed files, but they no longer match anything on disk and the next job drops them.
  write_set_record(base, next);
  return removed;
}

std::optional<PrintFileNameClash> find_print_file_name_clash(const std::string& base,
                                                             const std::vector<std::string>& paths) {
  const BaseParts parts = split_base(base);
  const std::string folder_text = base.substr(0, base.size() - parts.name.size());
  for (const std::string& path : paths) {
    const std::string name = fs::path(path).filename().string();
    const std::optional<std::string> other_name = other_base_name_of(name, parts.name);
    // A path where no file stands yet has nothing to overwrite, so the other base's record is not
    // even read.
    if (!other_name || !print_file_identity(path)) continue;
    const std::string other_base = folder_text + *other_name;
    const RecordedSet other = read_set_record(other_base);
    const auto it = other.find(name);
    // The record must hold this very file. One that was replaced since it was recorded does not
    // count as a clash.
    if (it != other.end() && still_recorded_file(path, it->second)) return PrintFileNameClash{path, other_base};
  }
  return std::nullopt;
}

std::string describe_print_file_name_clash(const std::string& base, const PrintFileNameClash& clash) {
  return "Output '" + base + "' would overwrite '" + clash.path + "', a print file of output '" +
         clash.other_base + "'. Choose another output name.";
}

// Run this before the commit: a rename puts a new inode at the path, after which the other base's
// record no longer matches and the clash goes unnoticed.
void throw_on_print_file_name_clash(const std::string& base, const std::vector<std::string>& paths) {
  if (const std::optional<PrintFileNameClash> clash = find_print_file_name_clash(base, paths)) {
    throw std::runtime_error(describe_print_file_name_clash(base, *clash));
  }
}

StagedPrintFile stage_print_file(const std::string& path, std::size_t sheet) {
  // The temporary name lies in the folder of the final path, so the later rename stays within one
  // folder.
  return {print_file_temp_path(path, sheet), path};
}

void commit_staged_print_files(const std::vector<StagedPrintFile>& files) {
  // A separate pass over the whole list, so that a folder standing at the last path stops the job
  // before the first file has moved. The status is that of a link itself, so a link to a folder
  // passes and is replaced by the rename.
  for (const StagedPrintFile& file : files) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(file.path, ec))) {
      throw std::runtime_error("RIP job: cannot move '" + file.staged + "' to '" + file.path +
                               "': " + std::strerror(EISDIR));
    }
  }
  std::set<std::string> folders;
  for (const StagedPrintFile& file : files) {
    // Replaces an existing file in one step. When a later move fails, the earlier ones stay done,
    // and the caller can still discard the remaining staged files.
    if (::rename(file.staged.c_str(), file.path.c_str()) != 0) {
      throw std::runtime_error("RIP job: cannot move '" + file.staged + "' to '" + file.path +
                               "': " + std::strerror(errno));
    }
    folders.insert(split_base(file.path).folder);
  }
  // The names the job's set took reach the disk before anyone is told of them.
  for (const std::string& folder : folders) {
    // Sheets sharing a folder need one flush, hence the set. A folder that cannot be opened is
    // passed over without an error, since the moves have already happened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

void discard_staged_print_files(const std::vector<StagedPrintFile>& files) noexcept {
  // A file that was already moved no longer has its staged name, so this unlink misses and the
  // finished file is untouched. That makes the call usable after a commit that stopped halfway.
  for (const StagedPrintFile& file : files) ::unlink(file.staged.c_str());
}

}  // namespace qor
