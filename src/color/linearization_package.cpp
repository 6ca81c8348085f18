/*
 * Moves ink curves between settings and a JSON package on disk. Export normalises the job, then
 * writes the envelope (type, schema version, creation time), the curves of the job's channels and
 * the job settings. Import goes the other way: it reads the file under a size cap, checks the
 * envelope, then lays each channel entry over a copy of the fallback settings. The stored job
 * settings are not read back here. Each check that fails reports through fail and ends the call,
 * and the caller's result is assigned only after the last channel has passed.
 */
#include "color/linearization_package.h"

#include "color/package_internal.h"
#include "color/package_job_settings.h"
#include "core/unix_time.h"
#include "platform/json_file_io.h"
#include "settings/json_members.h"
#include "settings/rip_settings_file.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

using json = nlohmann::json;

using package_detail::fail;

// "schema_version" must be 1. A floating value counts by its integer part;
// the comparison stays in floating point, so a value far outside the 32-bit
// range is simply not 1 instead of an undefined conversion.
bool schema_version_is_one(const json& root) {
  const auto it = root.find("schema_version");
  if (it == root.end() || !it->is_number()) return false;
  // Unsigned has to be tested first: is_number_integer is true for unsigned values as well, and a
  // very large one would then be read as signed.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 1;
  if (it->is_number_integer()) return it->get<std::int64_t>() == 1;
  const double d = it->get<double>();
  // 1.0 and 1.9 both count as version 1, while 0.99 and 2.0 do not.
  return d >= 1.0 && d < 2.0;
}

// A member that must be a number, as a float (infinite beyond the float range).
bool read_number(const json& entry, const char* key, float& field, const char* not_numeric, std::string* error) {
  const auto it = entry.find(key);
  // A missing key is no error and leaves the field at the value the caller put there. A null is
  // not a number, so it fails.
  if (it == entry.end()) return true;
  if (!it->is_number()) return fail(error, not_numeric);
  field = json_number_to_float(it->get<double>());
  return true;
}

// Appends to `table`, so the caller passes it empty; after a failure it holds the values read up
// to that point. A finite value outside the range is clamped (300 becomes 255), but one too large
// for a float is refused.
bool read_lut(const json& lut, std::vector<float>& table, std::string* error) {
  if (!lut.is_array() || lut.size() != 256) return fail(error, "Channel LUT must contain exactly 256 values.");
  table.reserve(256);
  for (const json& e : lut) {
    if (!e.is_number()) return fail(error, "Channel LUT contains a non-numeric value.");
    const float v = json_number_to_float(e.get<double>());
    if (!std::isfinite(v)) return fail(error, "Channel LUT contains an invalid value.");
    table.push_back(std::clamp(v, 0.0f, 255.0f));
  }
  return true;
}

}  // namespace

std::string package_created_at() { return std::to_string(current_unix_seconds()); }

bool check_package_root(const json& root, const std::string& expected_type, std::string* error) {
  if (!root.is_object()) return fail(error, "Package root is not an object.");
  // A root without "type" passes only when the expected type is empty. A "type" that is not a
  // string fails whatever is expected.
  const auto type = root.find("type");
  const bool type_ok = type == root.end() ? expected_type.empty()
                                          : type->is_string() && type->get_ref<const std::string&>() == expected_type;
  if (!type_ok) return fail(error, "Wrong package type.");
  if (!schema_version_is_one(root)) return fail(error, "Unsupported package schema version.");
  return true;
}

json write_channel_curve_json(const ChannelCurve& curve) { return channel_curve_to_json(curve); }

// Works on `curve` in place, so a failure can leave it partly changed; read_linearization_block
// therefore passes a copy. A missing limit or gamma keeps its current value, whereas a missing or
// null table clears the old one.
bool read_package_channel_curve(const json& entry, ChannelCurve& curve, std::string* error) {
  if (!entry.is_object()) return fail(error, "Channel entry is not an object.");
  if (!read_number(entry, "limit", curve.limit, "Channel limit is not numeric.", error)) return false;
  if (!read_number(entry, "gamma", curve.gamma, "Channel gamma is not numeric.", error)) return false;
  // Has to come before the clamps, which would turn an infinite limit into a plausible 255 and let
  // a NaN through.
  if (!std::isfinite(curve.limit) || !std::isfinite(curve.gamma)) {
    return fail(error, "Channel limit/gamma contains invalid values.");
  }
  curve.limit = std::clamp(curve.limit, 0.0f, 255.0f);
  curve.gamma = std::clamp(curve.gamma, 0.1f, 5.0f);
  curve.lut.clear();
  const auto lut = entry.find("lut");
  if (lut != entry.end() && !lut->is_null()) return read_lut(*lut, curve.lut, error);
  return true;
}

json write_linearization_block(const ChannelCurves& curves, const std::vector<int>& channels) {
  json listed = json::object();
  for (int index : channels) {
    // The range is checked before the cast to std::size_t, where a negative index would become a
    // huge one.
    if (index < 0 || index >= static_cast<int>(kInkCurveChannelCount)) continue;
    listed[ink_curve_channel_name(index)] = write_channel_curve_json(curves[static_cast<std::size_t>(index)]);
  }
  return json{{"channels", std::move(listed)}};
}

bool read_linearization_block(const json& block, const RipSettings& fallback, RipSettings& out, std::string* error) {
  const json* channels = nullptr;
  if (block.is_object()) {
    const auto it = block.find("channels");
    if (it != block.end() && it->is_object()) channels = &*it;
  }
  // A block that is no object, lacks "channels" or holds something else there ends in this one
  // error.
  if (channels == nullptr) return fail(error, "Linearization package does not contain channels.");
  RipSettings result = fallback;
  for (int i = 0; i < static_cast<int>(kInkCurveChannelCount); ++i) {
    const std::string name = ink_curve_channel_name(i);
    const auto entry = channels->find(name);
    if (entry == channels->end()) {
      // Only the process and white channels are required. Another channel that is absent keeps the
      // fallback's curve.
      if (is_process_or_white_channel_code(static_cast<OutputChannelCode>(i))) {
        return fail(error, "Linearization package is missing channel " + name + ".");
      }
      continue;
    }
    // Starting from the fallback's curve means that an entry with only a gamma, say, keeps the
    // fallback's limit.
    ChannelCurve curve = result.channel_curves[static_cast<std::size_t>(i)];
    std::string why;
    if (!read_package_channel_curve(*entry, curve, &why)) {
      return fail(error, why.empty() ? why : "Invalid channel " + name + ": " + why);
    }
    result.channel_curves[static_cast<std::size_t>(i)] = std::move(curve);
  }
  out = std::move(result);
  return true;
}

bool export_linearization_package(const std::string& path, const RipSettings& rip, const JobSettings& job,
                                  std::string* error) {
  // The channel list and the stored job settings both come from this normalised copy, so they
  // describe the same job.
  const JobSettings j = normalize_job_settings(job);
  json document = json::object();
  document["type"] = kLinearizationPackageType;
  document["schema_version"] = 1;
  document["created_at"] = package_created_at();
  document["linearization"] = write_linearization_block(rip.channel_curves, linearization_channel_list(j));
  document["job_settings"] = write_package_job_settings(j);
  return write_json_file_atomic(path, document, 2, error);
}

bool import_linearization_package(const std::string& path, const RipSettings& fallback, RipSettings& out,
                                  std::string* error) {
  json root;
  std::string why;
  bool missing = false;
  if (!read_json_file(path, kLinearizationPackageCap, root, &why, &missing)) {
    // A missing file gets its own message; for other read failures the reader's text is passed on.
    return fail(error, missing ? "Linearization file does not exist." : why);
  }
  if (!check_package_root(root, kLinearizationPackageType, error)) return false;
  const auto block = root.find("linearization");
  if (block == root.end()) return fail(error, "Linearization file does not contain linearization data.");
  return read_linearization_block(*block, fallback, out, error);
}

}  // namespace qor
