#pragma once

// Linearization packages (".qorlin"): the ink curves of the channels a job
// uses, with the job settings they were made for, moved between
// installations in one JSON file. The envelope checks and the curve block are
// shared with the colour-config packages.

#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

inline constexpr const char* kLinearizationPackageType = "tavo_qor_rip_linearization";
inline constexpr const char* kColorConfigPackageType = "tavo_qor_rip_color_config";
inline constexpr std::uint64_t kLinearizationPackageCap = 2097152;

// Every function taking `error` writes it only on failure, and only when given.

// Whole seconds since the Unix epoch (UTC), in decimal.
std::string package_created_at();

// The root is an object, its "type" is `expected_type` and its
// "schema_version" is 1.
bool check_package_root(const nlohmann::json& root, const std::string& expected_type, std::string* error = nullptr);

nlohmann::json write_channel_curve_json(const ChannelCurve& curve);

// Lays one channel entry over `curve` (its current values), clamping limit to
// 0..255 and gamma to 0.1..5.0; the table is replaced by the entry's or
// cleared.
bool read_package_channel_curve(const nlohmann::json& entry, ChannelCurve& curve, std::string* error = nullptr);

// {"channels": {...}} with the listed ink-curve channels (indices above 19 skipped).
nlohmann::json write_linearization_block(const ChannelCurves& curves, const std::vector<int>& channels);

// `out` becomes `fallback` with every channel of the block laid over it; C, M,
// Y, K and W must be present. `out` is written only on success.
bool read_linearization_block(const nlohmann::json& block, const RipSettings& fallback, RipSettings& out,
                              std::string* error = nullptr);

bool export_linearization_package(const std::string& path, const RipSettings& rip, const JobSettings& job,
                                  std::string* error = nullptr);

// Only the curves are taken from the file; every other field of `out` is the
// fallback's. `out` is written only on success.
bool import_linearization_package(const std::string& path, const RipSettings& fallback, RipSettings& out,
                                  std::string* error = nullptr);

}  // namespace qor
