/*
 * Checks whether a JSON file is unusable and copies such a file aside. These are separate steps:
 * the check only reads, and the copy neither repeats the check nor removes the original.
 */
#include "hotfolder/hotfolder_damaged_file.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/json_file_io.h"

namespace qor {

bool hotfolder_json_file_damaged(const std::string& path, std::uint64_t cap_bytes, std::string* cause) {
  nlohmann::json root;
  std::string error;
  bool missing = false;
  // A missing file is not damaged, and `cause` is left untouched for it.
  if (read_json_file(path, cap_bytes, root, &error, &missing) || missing) return false;
  if (cause != nullptr) *cause = error;
  return true;
}

std::string keep_damaged_hotfolder_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  const std::string aside = path + ".bad";
  if (!std::filesystem::copy_file(path, aside, std::filesystem::copy_options::overwrite_existing, ec) || ec) return {};
  return aside;
}

}  // namespace qor
