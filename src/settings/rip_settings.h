#pragma once

// The application-wide settings record ("settings.json"): ink curves, default
// print mode and sheet geometry, output target, UI choices and four sections.

#include "settings/filename_copies.h"
#include "settings/image_processing_settings.h"
#include "settings/output_channels.h"
#include "settings/rip_performance_settings.h"
#include "settings/sheet_annotation_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// One ink channel's curve. A lut of exactly 256 values replaces limit and gamma.
struct ChannelCurve {
  float limit = 255.0f;
  float gamma = 1.0f;
  std::vector<float> lut;

  friend bool operator==(const ChannelCurve&, const ChannelCurve&) = default;
};

inline constexpr std::size_t kInkCurveChannelCount = 20;

using ChannelCurves = std::array<ChannelCurve, kInkCurveChannelCount>;
using ChannelCurveTable = std::vector<float>;  // 256 entries

struct RipSettings {
  RipSettings();

  ChannelCurves channel_curves;  // indexed like OutputChannelCode 0..19
  std::string last_tiff_path;
  std::string print_mode_id = "720x1800_6pass";
  float nesting_gap_in = 0.5f;
  float sheet_width_in = 23.0f;
  float max_length_in = 120.0f;
  std::string default_nesting_mode = "box";
  std::string width_policy = "content_bounds";
  bool custom_output_folder_enabled = false;
  std::string custom_output_folder_path;
  std::string output_target = "file";
  std::string output_tcp_host = "127.0.0.1";
  std::uint32_t output_tcp_port = 9100;  // 0 stands for 9100
  bool output_tcp_auto_send = true;
  bool output_tcp_delete_after_send = false;
  bool output_tcp_safe_transfer_speed = true;
  bool output_tcp_printexp_diagnostics_enabled = false;
  std::string output_tcp_printexp_folder;
  std::string ui_language = "en";
  std::string display_units = "in";
  std::string last_seen_release_notes_key;
  RipPerformanceSettings rip_performance;
  FilenameCopiesSettings filename_copies;
  ImageProcessingSettings image_processing;
  SheetAnnotationSettings sheet_annotations;

  friend bool operator==(const RipSettings&, const RipSettings&) = default;
};

// "C", "M", ... "FL Purple"; "" outside 0..19.
const char* ink_curve_channel_name(int index);

// The evaluated curve, 256 entries in 0..255.
ChannelCurveTable channel_curve_lut(const ChannelCurve& curve);
// One table per code, in order; codes outside 0..19 get the identity table.
std::vector<ChannelCurveTable> build_channel_curve_tables(const ChannelCurves& curves,
                                                          const OutputChannelMap& codes);

// "tcp" for "tcp", "port" or "network" (any case), else "file".
std::string normalize_output_target(std::string_view text);
bool output_target_is_tcp(const RipSettings& settings);

// "ZELVO": the application folder name under the configuration and data roots.
std::string product_display_name();

}  // namespace qor
