/*
 * Moves a RIP output's print files into a folder of its own and supplies the names, ids and JSON
 * pieces stored with it. make_rip_output_paths creates the folder, copies the files there and
 * deletes a copied source that lay in the TCP temporary folder, together with its set records. A
 * file that cannot be copied keeps its old path, so the output still lists it. paths_after_keeping
 * then carries the new paths over to another list of the same files.
 */
#include "gui/runtime/rip_jobs/rip_output_files.h"

#include "gui/runtime/runtime_folders.h"
#include "platform/file_ops.h"
#include "rip/stream/print_file_set.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <system_error>

namespace qor::gui::runtime {

namespace fs = std::filesystem;

namespace {

// A print file moved out of the temporary folder takes the job's record of
// its set with it: the job's base there is its own, so the record has no
// later run to serve. "<stem>" and, for a sheet "<stem>_S<n>", "<stem>".
void remove_temporary_set_records_of(const std::string& print_file) {
  const fs::path path(print_file);
  const std::string stem = path.stem().string();
  std::vector<std::string> bases{(path.parent_path() / stem).string()};
  // "job_S12" gives the bases "job_S12" and "job"; "job_Sx" or "_S1" gives only itself, as a sheet
  // mark needs a name before it and nothing but digits after it.
  if (const auto mark = stem.rfind("_S"); mark != std::string::npos && mark > 0 && mark + 2 < stem.size() &&
                                          std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(mark + 2), stem.end(),
                                                      [](unsigned char c) { return std::isdigit(c) != 0; })) {
    bases.push_back((path.parent_path() / stem.substr(0, mark)).string());
  }
  for (const std::string& base : bases) {
    std::error_code ec;
    // The error code keeps a failed removal from throwing; a record that does not exist is no
    // error either.
    fs::remove(print_file_set_record_path(base), ec);
  }
}

}  // namespace

fs::path rip_output_preview_store_path(const std::string& output_id) {
  return ready_rip_outputs_dir() / make_ripout_id_token(output_id);
}

// The indexes count from 0 and the names from 1: sheet 0, item 2 becomes
// "sheet_1_item_3_<kind>.png".
std::string rip_output_preview_raster_name(std::size_t sheet_index, std::size_t item_index, const std::string& kind) {
  return "sheet_" + std::to_string(sheet_index + 1) + "_item_" + std::to_string(item_index + 1) + "_" + kind + ".png";
}

nlohmann::json write_sheet_label_json(const qtui::PreviewSheetLabel& label) {
  return nlohmann::json{{"text", label.text},
                        {"logo_path", label.logo_path},
                        {"x_in", label.x_in},
                        {"y_in", label.y_in},
                        {"width_in", label.width_in},
                        {"height_in", label.height_in},
                        {"font_height_in", label.font_height_in},
                        {"logo_height_in", label.logo_height_in},
                        {"color_rgb", static_cast<std::uint32_t>(label.color_rgb)},
                        {"font_family", label.font_family},
                        {"bold", label.bold},
                        {"italic", label.italic},
                        {"underline", label.underline},
                        {"has_logo", label.has_logo}};
}

// Missing keys fall back to the defaults given here, but value() throws when the JSON is not an
// object or a key holds an incompatible type. The keys must match those of write_sheet_label_json.
qtui::PreviewSheetLabel read_sheet_label_json(const nlohmann::json& value) {
  qtui::PreviewSheetLabel label;
  label.text = value.value("text", std::string());
  label.logo_path = value.value("logo_path", std::string());
  label.x_in = value.value("x_in", 0.0);
  label.y_in = value.value("y_in", 0.0);
  label.width_in = value.value("width_in", 0.0);
  label.height_in = value.value("height_in", 0.0);
  label.font_height_in = value.value("font_height_in", 0.0);
  label.logo_height_in = value.value("logo_height_in", 0.0);
  // Stored unsigned and cast back, so a negative color survives the round trip.
  label.color_rgb = static_cast<std::int32_t>(value.value("color_rgb", std::uint32_t{0x0E1218}));
  label.font_family = value.value("font_family", std::string());
  label.bold = value.value("bold", false);
  label.italic = value.value("italic", false);
  label.underline = value.value("underline", false);
  label.has_logo = value.value("has_logo", false);
  return label;
}

nlohmann::json raster_file_json(const std::string& name) {
  if (name.empty()) return nullptr;
  return nlohmann::json{{"png", name}};
}

// Reads the digits after the last colon, past any spaces, and stops at the first other character:
// "queue: 42x" gives 42. No colon, no digits or an overflow gives 0, which a caller cannot tell
// from a stored 0.
std::uint64_t parse_stored_id(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return 0;
  std::size_t i = colon + 1;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  std::uint64_t value = 0;
  bool digits = false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still fits, giving exactly 2^64 - 1, while a 6 returns 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
    digits = true;
  }
  return digits ? value : 0;
}

std::string output_file_name(const std::string& path) {
  // Both separators count on every platform; a path that ends in one gives an empty name.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string rip_output_copy_name(const std::string& path, std::size_t index) {
  std::string name = output_file_name(path);
  return name.empty() ? "output_" + std::to_string(index + 1) + ".prt" : name;
}

bool is_tcp_output_temp_file(const std::string& path) {
  if (path.empty()) return false;
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  // equivalent compares the folders themselves, so another spelling of the same folder matches; a
  // folder that cannot be examined counts as no match. Only the direct parent is looked at, so the
  // answer holds even after the file itself is deleted.
  return !parent.empty() && fs::equivalent(parent, tcp_output_temp_dir(), ec) && !ec;
}

std::vector<std::string> paths_after_keeping(const std::vector<std::string>& given,
                                             const std::vector<std::string>& kept) {
  // Paths are paired by index. make_rip_output_paths drops empty paths, so lists of different
  // length could pair the wrong files, and the given one is returned unchanged.
  if (given.size() != kept.size()) return given;
  std::vector<std::string> result = given;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (is_tcp_output_temp_file(result[i])) result[i] = kept[i];
  }
  return result;
}

std::vector<std::string> make_rip_output_paths(const std::string& output_id, const std::vector<std::string>& paths,
                                               std::vector<RipOutputCopyFailure>* failures) {
  const fs::path folder = rip_output_preview_store_path(output_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is no error for create_directories; is_directory reuses `ec`, so the reason
  // below carries the error of the last call made.
  if (ec || !fs::is_directory(folder, ec)) {
    if (failures != nullptr) {
      const std::string reason =
          "cannot create " + folder.string() + (ec ? ": " + ec.message() : std::string(": not a folder"));
      for (const std::string& path : paths) {
        if (!path.empty()) failures->push_back({path, reason});
      }
    }
    return paths;
  }

  std::vector<std::string> result;
  result.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (path.empty()) continue;
    const std::string name = rip_output_copy_name(path, i);
    fs::path target = folder / name;
    std::error_code exists_ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. With
    // "a/x.prt" and "b/x.prt" the second file becomes "x_2.prt", numbered by its place in `paths`.
    if (fs::exists(fs::symlink_status(target, exists_ec))) {
      const fs::path as_path(name);
      target = folder / (as_path.stem().string() + "_" + std::to_string(i + 1) + as_path.extension().string());
    }
    const FileOpResult copied = atomic_copy_file(path, target.string());
    if (!copied.ok) {
      // The source is left where it is, since its path stays in the result.
      result.push_back(path);
      if (failures != nullptr) failures->push_back({path, copied.message});
      continue;
    }
    result.push_back(target.string());
    // Deleted only after the copy succeeded, so a failure never costs the print file. A failed
    // delete is ignored: the result already names the copy.
    if (is_tcp_output_temp_file(path)) {
      std::error_code remove_ec;
      fs::remove(path, remove_ec);
      remove_temporary_set_records_of(path);
    }
  }
  // Each path that is not empty adds one entry, copied or not, so the result is empty only when
  // there was nothing to copy.
  return result.empty() ? paths : result;
}

}  // namespace qor::gui::runtime
