/*
 * Packs curves, job settings and ICC profiles into one JSON document and unpacks it again. Export
 * builds each section in memory and writes the file last, so an unreadable profile stops it before
 * the target is touched. Import hashes the raw text to name a store folder, parses it, then takes
 * curves, job settings and profiles in that order into local copies. Profile files reach the disk
 * along the way, but the caller's settings are assigned only once every step has succeeded.
 */
#include "color/color_config_package.h"

#include "color/linearization_package.h"
#include "color/package_internal.h"
#include "color/package_job_settings.h"
#include "core/ascii_text.h"
#include "core/base64.h"
#include "platform/crypto.h"
#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Ties a JSON key to the settings member it fills. Export and import both walk the same table, so
// an entry added there is handled by both; the key also becomes the prefix of the stored file
// name.
struct ProfileField {
  const char* key;
  std::string IccSettings::*path;
};

// Always handled in this order.
constexpr std::array<ProfileField, 3> kProfileFields{{
    {"input_rgb_profile", &IccSettings::input_rgb_profile},
    {"input_cmyk_profile", &IccSettings::input_cmyk_profile},
    {"output_profile", &IccSettings::output_profile},
}};

using package_detail::fail;

// A path made on either system: the text behind the last "\" or "/".
std::string last_path_component(const std::string& path) {
  // Both "C:\icc\a.icc" and "/icc/a.icc" give "a.icc". A path ending in a separator gives an empty
  // name, which sanitize_profile_file_name replaces.
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Checks the shape only: 32 bytes written as 64 hex digits in either case. The caller lowers the
// case before comparing.
bool is_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The first 16 hex digits of the hash over the raw text. Importing the same file again therefore
// reuses its folder, while an edited package normally gets another one.
std::string package_id_of(const std::string& package_text) {
  const std::string digest = sha256_hex(package_text);
  return digest.empty() ? std::string("package") : digest.substr(0, 16);
}

// Runs before an import starts, so a failed one does not leave paths from an earlier call in the
// caller's report.
void reset_report(ColorConfigImportReport& report) {
  report.imported_profile_paths.clear();
  report.authenticity_verified = false;
  report.authenticity_note = kPackageAuthenticityNote;
}

bool read_profile_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return fail(error, "Profile file does not exist: " + path);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(error, "Cannot read profile file size: " + ec.message());
  // The cap is tested before the resize, so an oversized file is refused without allocating memory
  // for it.
  if (size > kPackageProfileCap) return fail(error, "Profile file is too large: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "Cannot open profile file: " + path);
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  const auto got = static_cast<std::uintmax_t>(in.gcount());
  if (in.bad()) {
    bytes.clear();
    return fail(error, "Cannot read profile file: " + path);
  }
  // Catches a file that became shorter after its size was taken. An empty file passes: nothing is
  // read and both counts are 0.
  if (got < size) {
    bytes.clear();
    return fail(error, "Short read while reading profile file: " + path);
  }
  return true;
}

bool import_package_file(const std::string& path, const RipSettings& rip_fallback, const JobSettings& job_fallback,
                         const std::string& store_dir, RipSettings& rip_out, JobSettings& job_out,
                         ColorConfigImportReport* report, std::string* error) {
  std::string text;
  std::string why;
  bool missing = false;
  if (!read_file_capped(path, kColorConfigPackageCap, text, &why, &missing)) {
    return fail(error, missing ? "Color config file does not exist." : why);
  }
  // The id has to be taken here, because the text is released right after parsing.
  const std::string package_id = package_id_of(text);
  // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
  // below.
  const json root = json::parse(text, nullptr, false);
  std::string().swap(text);  // the parsed document holds all that is needed
  if (root.is_discarded()) return fail(error, "Cannot parse color config JSON.");
  if (!check_package_root(root, kColorConfigPackageType, error)) return false;
  const auto linearization = root.find("linearization");
  const auto job_block = root.find("job_settings");
  if (linearization == root.end() || job_block == root.end()) {
    return fail(error, "Color config package is missing required sections.");
  }
  RipSettings rip;
  if (!read_linearization_block(*linearization, rip_fallback, rip, error)) return false;
  JobSettings job = read_package_job_settings(*job_block, job_fallback);
  ColorConfigImportReport local;
  // Stands in for an absent "profiles" section, which is allowed. As a named constant it also lets
  // the call below bind to either object without copying the embedded profiles.
  static const json kNoProfiles = json::object();
  const auto profiles = root.find("profiles");
  if (!import_package_profiles(profiles != root.end() ? *profiles : kNoProfiles, package_id, store_dir, job,
                               &local.imported_profile_paths, error)) {
    return false;
  }
  // The outputs are first written here, after the last use of the fallbacks, so a caller may pass
  // the same objects as fallback and output.
  rip_out = std::move(rip);
  job_out = normalize_job_settings(job);
  if (report) *report = std::move(local);
  return true;
}

}  // namespace

bool read_profile_file_for_package(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error) {
  // Cleared up front because the early failures in read_profile_bytes return without touching the
  // buffer. The catch covers exceptions such as a failed allocation.
  bytes.clear();
  try {
    return read_profile_bytes(path, bytes, error);
  } catch (const std::exception& e) {
    bytes.clear();
    return fail(error, e.what());
  }
}

std::string sanitize_profile_file_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!keep) c = '_';
  }
  // Trimming follows the replacement, so characters that have just become "_" go as well: "../My
  // Profile.icc" turns into ".._My_Profile.icc" and then "My_Profile.icc". If nothing is left, the
  // fixed name is used.
  const auto first = out.find_first_not_of("._-");
  out.erase(0, first == std::string::npos ? out.size() : first);
  return out.empty() ? std::string("profile.icc") : out;
}

std::string sha256_hex_of_bytes(const std::vector<std::uint8_t>& bytes) {
  // The view carries its length, so zero bytes inside a profile are hashed like the others.
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool write_bytes_file_atomic(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  return write_text_file_atomic(path, std::string(bytes.begin(), bytes.end()), error);
}

std::string imported_profiles_dir() {
  try {
    return (fs::path(rip_settings_path()).parent_path() / "profiles" / "imported").string();
  } catch (...) {
    // The fallback is a relative path, so it depends on the current working directory.
    return "profiles/imported";
  }
}

json export_package_profiles(const IccSettings& icc, std::string* error) {
  json profiles = json::object();
  for (const ProfileField& field : kProfileFields) {
    const std::string& path = icc.*field.path;
    // A profile that is not set gets no key, and the import leaves that member of the job as it
    // was.
    if (path.empty()) continue;
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!read_profile_file_for_package(path, bytes, &why)) {
      if (error && !why.empty()) *error = "Cannot export ICC profile (" + std::string(field.key) + "): " + why;
      // Null marks the failure. An empty object is a valid result and means that no profile was
      // configured.
      return nullptr;
    }
    // The import reads the other three values and not original_path. The digest covers the raw
    // bytes, not their base64 text.
    profiles[field.key] = json{{"original_path", path},
                               {"file_name", sanitize_profile_file_name(last_path_component(path))},
                               {"sha256", sha256_hex_of_bytes(bytes)},
                               {"bytes_base64", encode_base64(bytes)}};
  }
  return profiles;
}

bool export_color_config_package(const std::string& path, const RipSettings& rip, const JobSettings& job,
                                 std::string* error) {
  // The channel list, the job block and the profiles all come from this normalized copy, so they
  // agree with each other.
  const JobSettings j = normalize_job_settings(job);
  json document = json::object();
  document["type"] = kColorConfigPackageType;
  document["schema_version"] = 1;
  document["created_at"] = package_created_at();
  document["linearization"] = write_linearization_block(rip.channel_curves, linearization_channel_list(j));
  document["job_settings"] = write_package_job_settings(j);
  json profiles = export_package_profiles(j.icc, error);
  if (profiles.is_null()) return false;
  document["profiles"] = std::move(profiles);
  return write_json_file_atomic(path, document, 2, error);
}

// Works through the profiles one at a time, so a fault in a later one leaves earlier files on disk
// and `job` partly changed. import_package_file therefore passes a local job.
bool import_package_profiles(const json& profiles, const std::string& package_id, const std::string& store_dir,
                             JobSettings& job, std::vector<std::string>* paths, std::string* error) {
  if (!profiles.is_object()) return true;
  const fs::path folder = fs::path(store_dir.empty() ? imported_profiles_dir() : store_dir) /
                          (package_id.empty() ? std::string("package") : package_id);
  for (const ProfileField& field : kProfileFields) {
    const std::string key = field.key;
    const auto it = profiles.find(key);
    if (it == profiles.end()) continue;
    const json& entry = *it;
    // find() answers end() on a value that is not an object.
    const auto payload = entry.find("bytes_base64");
    // The name is optional, but if present it must be a string; without it the key supplies one.
    const auto file_name = entry.find("file_name");
    if (!entry.is_object() || payload == entry.end() || !payload->is_string() ||
        (file_name != entry.end() && !file_name->is_string())) {
      return fail(error, "Embedded ICC profile is malformed: " + key);
    }
    std::vector<std::uint8_t> bytes;
    // Lenient: such files may be wrapped or written by hand; the digest below checks the bytes.
    const Base64Fault fault = decode_base64(payload->get_ref<const std::string&>(), Base64Rules::lenient, bytes);
    if (fault != Base64Fault::none) {
      return fail(error, "Cannot decode embedded ICC profile " + key + ": " + base64_fault_text(fault));
    }
    // The digest is mandatory and is checked before anything is written, so bytes that do not
    // match it never reach the store.
    const auto digest = entry.find("sha256");
    if (digest == entry.end() || !digest->is_string()) {
      return fail(error, "Embedded ICC profile is missing sha256: " + key);
    }
    const std::string& expected = digest->get_ref<const std::string&>();
    if (!is_sha256_hex(expected)) return fail(error, "Embedded ICC profile has invalid sha256: " + key);
    // An empty digest from a failed hash cannot match either, since the expected text is known to
    // have 64 digits.
    if (sha256_hex_of_bytes(bytes) != to_lower_ascii(expected)) {
      return fail(error, "Embedded ICC profile hash mismatch: " + key);
    }
    // The name inside the package is sanitized together with the key, so it
    // cannot leave the package's folder or start with a dot.
    const std::string stored_name = sanitize_profile_file_name(
        key + "_" + (file_name != entry.end() ? file_name->get_ref<const std::string&>() : key + ".icc"));
    // The key prefix keeps two profiles with the same file name apart: "a/b.icc" under
    // output_profile is stored as "output_profile_a_b.icc".
    const std::string target = (folder / stored_name).string();
    std::string why;
    if (!write_bytes_file_atomic(target, bytes, &why)) {
      if (error && !why.empty()) *error = "Cannot write imported ICC profile: " + why;
      return false;
    }
    // Changed only after the write has succeeded, so the job does not point at a file that could
    // not be stored.
    job.icc.*field.path = target;
    if (paths) paths->push_back(target);
  }
  return true;
}

bool import_color_config_package(const std::string& path, const RipSettings& rip_fallback,
                                 const JobSettings& job_fallback, RipSettings& rip_out, JobSettings& job_out,
                                 ColorConfigImportReport* report, std::string* error) {
  return import_color_config_package_into(path, rip_fallback, job_fallback, imported_profiles_dir(), rip_out, job_out,
                                          report, error);
}

bool import_color_config_package_into(const std::string& path, const RipSettings& rip_fallback,
                                      const JobSettings& job_fallback, const std::string& store_dir,
                                      RipSettings& rip_out, JobSettings& job_out, ColorConfigImportReport* report,
                                      std::string* error) {
  // Done outside the import itself, so the report is cleared even when the package cannot be read.
  // After a failure its path list stays empty, although some profiles may already have been
  // stored.
  if (report) reset_report(*report);
  try {
    return import_package_file(path, rip_fallback, job_fallback, store_dir, rip_out, job_out, report, error);
  } catch (const std::exception& e) {
    return fail(error, e.what());  // memory exhaustion on a huge package
  }
}

}  // namespace qor
