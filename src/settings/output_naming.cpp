/*
 * Decides where a job's output goes: it picks the folder, creating a custom one when needed,
 * derives a name from the source path or a given base name, and renames planned outputs that
 * collide. Both resolve functions go through check_custom_output_folder first and write their
 * result only after it succeeds. deconflict_output_paths then works on a list of planned entries,
 * expanding each into its files and comparing them with names claimed earlier in the list and with
 * what the probe finds.
 */
#include "settings/output_naming.h"

#include "core/ascii_text.h"
#include "settings/rip_settings.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace qor {
namespace {

namespace fs = std::filesystem;

struct NameParts {
  std::string stem;
  std::string extension;  // with its dot, may be empty
};

// Last component of a path text; "\" counts as a separator too, so names
// taken from paths written on Windows split the same way.
std::string_view last_component(std::string_view path) {
  // A drive prefix without a separator has to go first: "C:logo.png" gives "logo.png", where the
  // later cut at ':' would leave just "C".
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  const auto sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// Drops everything from the first ':' on, then splits at the last dot: "a.b.tif" gives "a.b" and
// ".tif". A leading dot does not start an extension, so ".cfg" is all stem.
NameParts split_name(std::string_view component) {
  std::string_view name = component.substr(0, component.find(':'));
  NameParts parts{std::string(name), {}};
  if (name == "." || name == "..") return parts;
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot != 0) {
    parts.stem = std::string(name.substr(0, dot));
    parts.extension = std::string(name.substr(dot));
  }
  return parts;
}

std::string join(const fs::path& parent, const std::string& name) {
  if (parent.empty()) return name;
  return (parent / name).string();
}

fs::path parent_of(std::string_view path) { return fs::path(std::string(path)).parent_path(); }

bool path_exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself rather than its target, so a dangling symbolic link still counts as
  // an occupied name.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return false;  // a status that cannot be read counts as free
  return fs::exists(st);
}

// Returns false so that a caller can report and leave in one statement; error may be null.
bool naming_failed(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

bool check_custom_output_folder(std::string_view source_path, const RipSettings& settings, std::string& folder,
                                std::string* error) {
  // Building a path or a string can throw even where the file system calls take an error_code; the
  // handlers turn that into an ordinary failure.
  try {
    if (!settings.custom_output_folder_enabled) {
      const fs::path parent = parent_of(source_path);
      // A bare file name has no parent, and "." keeps the result non-empty, so the output lands in
      // the working directory.
      folder = parent.empty() ? std::string(".") : parent.string();
      return true;
    }
    const std::string& custom = settings.custom_output_folder_path;
    if (custom.empty()) return naming_failed(error, "Custom output folder is enabled, but path is empty.");
    std::error_code ec;
    const fs::file_status st = fs::status(custom, ec);
    // A missing path may show up as an error code, a status or both; either leads to
    // create_directories, whose own error then decides.
    if (ec || !fs::exists(st)) {
      std::error_code create_ec;
      fs::create_directories(custom, create_ec);
      if (create_ec) return naming_failed(error, "Cannot create custom output folder: " + create_ec.message());
      folder = custom;
      return true;
    }
    std::error_code dir_ec;
    // Reached when something already exists under that name, for instance a regular file.
    if (!fs::is_directory(custom, dir_ec) || dir_ec) return naming_failed(error, "Custom output folder path is not a directory.");
    folder = custom;
    return true;
  } catch (const std::exception& e) {
    return naming_failed(error, std::string("Custom output folder path is invalid: ") + e.what());
  } catch (...) {
    return naming_failed(error, "Custom output folder path is invalid.");
  }
}

bool resolve_job_output_location(std::string_view source_path, std::string_view base_name,
                                 const RipSettings& settings, std::string& output_base, std::string* error) {
  std::string folder;
  if (!check_custom_output_folder(source_path, settings, folder, error)) return false;
  // A given base name replaces the source stem, and either one is sanitised before it is joined to
  // the folder. No extension is added here, so the result suits callers that append their own.
  const std::string name =
      sanitize_output_base_name(base_name.empty() ? output_stem_of_path(source_path) : std::string(base_name));
  output_base = join(folder, name);
  return true;
}

bool resolve_job_output_file(std::string_view source_path, std::string_view base_name, const RipSettings& settings,
                             const PrinterTarget& target, std::string& output_file, std::string* error) {
  std::string folder;
  if (!check_custom_output_folder(source_path, settings, folder, error)) return false;
  const std::string name =
      sanitize_output_base_name(base_name.empty() ? output_stem_of_path(source_path) : std::string(base_name));
  // The extension is added after sanitising, so its dot cannot be trimmed or its text altered.
  output_file = join(folder, name + print_file_extension(target));
  return true;
}

// "C:\art\logo.tif" gives "logo". If the cut at ':' leaves no stem, as with ":x", the whole
// component is returned, and a path ending in a separator gives "job".
std::string output_stem_of_path(std::string_view path) {
  const std::string_view component = last_component(path);
  const NameParts parts = split_name(component);
  if (!parts.stem.empty()) return parts.stem;
  if (!component.empty()) return std::string(component);
  return "job";
}

std::string sanitize_output_base_name(std::string_view name) {
  std::string s = name.empty() ? std::string("job") : std::string(name);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  // Trailing dots and spaces are already gone by now; the other order would turn a trailing space
  // into an underscore and keep it. "a b?. " is trimmed to "a b?" and becomes "a_b_".
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ' ' || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
        c == '>' || c == '?' || c == '\\' || c == '|') {
      c = '_';
    }
  }
  if (s.find_first_not_of("._") == std::string::npos) return "job";
  std::string device = to_lower_ascii(s.substr(0, s.find('.')));
  const bool numbered_port = device.size() == 4 && (device.compare(0, 3, "com") == 0 ||
                                                    device.compare(0, 3, "lpt") == 0) &&
                             device[3] >= '1' && device[3] <= '9';
  if (device == "con" || device == "prn" || device == "aux" || device == "nul" || numbered_port) s.push_back('_');
  return s;
}

std::vector<std::string> planned_output_files(const OutputPathPlanEntry& entry) {
  if (entry.single_file) {
    // An entry without a path plans no file, so it cannot collide with anything.
    if (entry.output_path.empty()) return {};
    return {entry.output_path};
  }
  // A count of zero is treated as one sheet, and one sheet gets no suffix. Three sheets of base
  // "a" with extension ".x" give "a_S1.x", "a_S2.x" and "a_S3.x".
  const std::uint64_t n = entry.sheet_count == 0 ? 1 : entry.sheet_count;
  if (n == 1) return {entry.output_base + entry.extension};
  std::vector<std::string> files;
  files.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 1; i <= n; ++i) files.push_back(entry.output_base + "_S" + std::to_string(i) + entry.extension);
  return files;
}

// Gives different spellings of one path the same key, so "out/../a.x" and "a.x" match. The work is
// purely lexical after absolute, so symbolic links are not resolved.
std::string output_path_key(std::string_view path) {
  try {
    fs::path p(std::string{path});
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (!ec) p = absolute;
    return p.lexically_normal().string();
  } catch (...) {
    return std::string(path);
  }
}

std::string numbered_output_file_path(std::string_view path, std::uint64_t number) {
  return suffixed_output_file_path(path, std::to_string(number));
}

std::string numbered_output_base_path(std::string_view path, std::uint64_t number) {
  return suffixed_output_base_path(path, std::to_string(number));
}

// Puts the text between stem and extension: "out/a.x" with "2" gives "out/a_2.x".
std::string suffixed_output_file_path(std::string_view path, std::string_view text) {
  const fs::path p(std::string{path});
  NameParts parts = split_name(p.filename().string());
  if (parts.stem.empty()) parts.stem = "job";
  return join(p.parent_path(), parts.stem + "_" + std::string(text) + parts.extension);
}

// A base carries no extension, so dots belong to the name: "out/v1.2" with "2" gives "out/v1.2_2",
// not "out/v1_2.2".
std::string suffixed_output_base_path(std::string_view path, std::string_view text) {
  const fs::path p(std::string{path});
  std::string name = p.filename().string();
  if (name.empty()) name = "job";
  return join(p.parent_path(), name + "_" + std::string(text));
}

// steady_clock counts from an arbitrary point, so the number is not a calendar time; n keeps names
// apart if two calls read the same tick.
std::string auto_timestamp_output_name(std::uint64_t n) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return "auto_" + std::to_string(ns) + "_" + std::to_string(n);
}

void deconflict_output_paths(std::vector<OutputPathPlanEntry>& entries) {
  deconflict_output_paths(entries, path_exists);
}

// Handles entries in list order, so the first to want a name keeps it and later ones move: two
// entries for "a.x" end as "a.x" and "a_2.x". A null probe limits the check to names within the
// list.
void deconflict_output_paths(std::vector<OutputPathPlanEntry>& entries, const OutputPathExistsProbe& exists) {
  constexpr std::uint64_t kLastNumbered = 100000;
  std::unordered_set<std::string> taken;
  for (OutputPathPlanEntry& entry : entries) {
    entry.path_changed = false;
    entry.existing_file_in_way = false;
    // Each attempt starts from these originals; building on the previous candidate would pile up
    // suffixes such as "a_2_3".
    const std::string start_path = entry.output_path;
    const std::string start_base = entry.output_base;
    std::uint64_t b = 1;
    std::uint64_t overflow = 0;
    for (;;) {
      OutputPathPlanEntry candidate = entry;
      if (b >= 2 && b <= kLastNumbered) {
        if (entry.single_file) {
          candidate.output_path = numbered_output_file_path(start_path, b);
        } else {
          candidate.output_base = numbered_output_base_path(start_base, b);
        }
      } else if (b > kLastNumbered) {
        // Reached after the plain name and the suffixes 2 to 100000 have all collided; overflow is
        // at least 1 here and grows with each further miss.
        const std::string stamp = auto_timestamp_output_name(overflow);
        if (entry.single_file) {
          candidate.output_path = suffixed_output_file_path(start_path, stamp);
        } else {
          candidate.output_base = suffixed_output_base_path(start_base, stamp);
        }
      }
      // All sheets of an entry are tested together, so one occupied sheet name moves the whole set
      // to a new base.
      const std::vector<std::string> files = planned_output_files(candidate);
      std::vector<std::string> keys;
      keys.reserve(files.size());
      bool collides = false;
      for (const std::string& file : files) {
        std::string key = output_path_key(file);
        // Names claimed earlier in the list may not exist on disk yet, so the probe alone would
        // miss them.
        if (taken.count(key) != 0) {
          collides = true;
          break;
        }
        if (exists && exists(file)) {
          collides = true;
          // Stays set once a later candidate is accepted, so the caller can tell a file on disk
          // from a clash within the list.
          entry.existing_file_in_way = true;
          break;
        }
        keys.push_back(std::move(key));
      }
      if (collides) {
        if (b < kLastNumbered) {
          ++b;
        } else {
          b = kLastNumbered + 1;
          ++overflow;
        }
        continue;
      }
      entry.output_path = candidate.output_path;
      entry.output_base = candidate.output_base;
      entry.path_changed = b > 1;
      // Claimed only after every file passed, so a rejected candidate leaves no keys behind to
      // block later entries.
      taken.insert(keys.begin(), keys.end());
      break;
    }
  }
}

}  // namespace qor
