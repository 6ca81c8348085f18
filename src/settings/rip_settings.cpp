/*
 * Supplies the starting ink curves and turns curve records into 256-entry tables, one for each
 * output channel code. A curve's own table takes precedence over its limit and gamma, and unusable
 * numbers are replaced rather than reported. The output target helpers reduce free text to "tcp"
 * or "file".
 */
#include "settings/rip_settings.h"

#include "core/ascii_text.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr const char* kInkCurveChannelNames[kInkCurveChannelCount] = {
    "C",         "M",         "Y",      "K",       "W",         "Orange",     "Green",
    "Blue",      "Red",       "Light Cyan", "Light Magenta", "Purple", "FL Orange", "FL Green",
    "FL Yellow", "FL Red",    "FL Cyan", "FL Magenta", "Violet", "FL Purple"};

// The finite test must come first, because std::clamp would pass a NaN through. Infinity becomes 0
// here, not 255.
float clamp_0_255_or_zero(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, 0.0f, 255.0f);
}

const ChannelCurveTable& identity_table() {
  static const ChannelCurveTable table = [] {
    ChannelCurveTable t(256);
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i);
    return t;
  }();
  return table;
}

}  // namespace

// Only the first four channels get their own curve; the other sixteen keep limit 255 and gamma 1.
RipSettings::RipSettings() {
  channel_curves[0] = {220.0f, 1.2f, {}};
  channel_curves[1] = {220.0f, 1.2f, {}};
  channel_curves[2] = {190.0f, 1.4f, {}};
  channel_curves[3] = {150.0f, 1.5f, {}};
}

const char* ink_curve_channel_name(int index) {
  // The cast turns a negative index into a huge one, so a single comparison covers both ends.
  if (static_cast<unsigned>(index) >= kInkCurveChannelCount) return "";
  return kInkCurveChannelNames[index];
}

ChannelCurveTable channel_curve_lut(const ChannelCurve& curve) {
  ChannelCurveTable out(256, 0.0f);
  if (curve.lut.size() == 256) {
    for (std::size_t i = 0; i < 256; ++i) out[i] = clamp_0_255_or_zero(curve.lut[i]);
    return out;
  }
  // With limit 220 and gamma 1.2, entry 0 is 0, entry 128 about 96 and entry 255 is 220. A gamma
  // that is zero, negative or not finite counts as 1.
  const float limit = std::isfinite(curve.limit) ? std::clamp(curve.limit, 0.0f, 255.0f) : 255.0f;
  float g = curve.gamma;
  if (!std::isfinite(g) || g <= 0.0f) g = 1.0f;
  g = std::clamp(g, 0.1f, 5.0f);
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    out[static_cast<std::size_t>(i)] = clamp_0_255_or_zero(std::pow(x, g) * limit);
  }
  return out;
}

std::vector<ChannelCurveTable> build_channel_curve_tables(const ChannelCurves& curves, const OutputChannelMap& codes) {
  std::vector<ChannelCurveTable> tables;
  tables.reserve(codes.size());
  for (OutputChannelCode code : codes) {
    // A negative index marks a code without a curve; it still gets a table, so tables and codes
    // stay aligned.
    const int index = channel_code_or_invalid(code);
    tables.push_back(index >= 0 ? channel_curve_lut(curves[static_cast<std::size_t>(index)]) : identity_table());
  }
  return tables;
}

std::string normalize_output_target(std::string_view text) {
  std::string lower = to_lower_ascii(std::string(text));
  return lower == "tcp" || lower == "port" || lower == "network" ? "tcp" : "file";
}

// Only "tcp" counts here, in any letter case; "port" and "network" have to go through
// normalize_output_target first.
bool output_target_is_tcp(const RipSettings& settings) {
  std::string lower = to_lower_ascii(settings.output_target);
  return lower == "tcp";
}

std::string product_display_name() { return "ZELVO"; }

}  // namespace qor
