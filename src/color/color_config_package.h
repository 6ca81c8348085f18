#pragma once

// Colour-config packages (".qorcolor"): the curves, the job settings and the
// ICC profiles themselves, embedded byte for byte. An import checks every
// profile's SHA-256 and stores the profiles in a folder of their own beside
// the settings, one subfolder per package; the returned job points at them.

#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

inline constexpr std::uint64_t kColorConfigPackageCap = 100663296;  // 96 MiB
inline constexpr std::uint64_t kPackageProfileCap = 33554432;       // 32 MiB

inline constexpr const char* kPackageAuthenticityNote =
    "Package authenticity was not verified; .qorcolor files are unsigned user-supplied packages.";

struct ColorConfigImportReport {
  std::vector<std::string> imported_profile_paths;  // every profile file written, in key order
  bool authenticity_verified = false;               // packages are unsigned: always false
  std::string authenticity_note = kPackageAuthenticityNote;
};

// Every function taking `error` writes it only on failure, and only when given.

bool export_color_config_package(const std::string& path, const RipSettings& rip, const JobSettings& job,
                                 std::string* error = nullptr);

// Stores the profiles under imported_profiles_dir().
bool import_color_config_package(const std::string& path, const RipSettings& rip_fallback,
                                 const JobSettings& job_fallback, RipSettings& rip_out, JobSettings& job_out,
                                 ColorConfigImportReport* report = nullptr, std::string* error = nullptr);

// The outputs are written only on success; profile files stored before a
// later failure stay in the store.
bool import_color_config_package_into(const std::string& path, const RipSettings& rip_fallback,
                                      const JobSettings& job_fallback, const std::string& store_dir,
                                      RipSettings& rip_out, JobSettings& job_out,
                                      ColorConfigImportReport* report = nullptr, std::string* error = nullptr);

// The "profiles" object of the job's configured profiles; null on failure.
nlohmann::json export_package_profiles(const IccSettings& icc, std::string* error = nullptr);

// Checks, stores and points `job` at every embedded profile; `paths` gets the
// written files appended. A `profiles` value that is not an object stores nothing.
bool import_package_profiles(const nlohmann::json& profiles, const std::string& package_id,
                             const std::string& store_dir, JobSettings& job, std::vector<std::string>* paths = nullptr,
                             std::string* error = nullptr);

// A regular file of at most 32 MiB, read whole.
bool read_profile_file_for_package(const std::string& path, std::vector<std::uint8_t>& bytes,
                                   std::string* error = nullptr);

// Only ASCII letters, digits, "-", "." and "_" survive (others become "_"),
// without leading ".", "_" or "-": the result never leaves its folder.
std::string sanitize_profile_file_name(const std::string& name);

std::string sha256_hex_of_bytes(const std::vector<std::uint8_t>& bytes);

bool write_bytes_file_atomic(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             std::string* error = nullptr);

// "profiles/imported" beside "settings.json".
std::string imported_profiles_dir();

}  // namespace qor
