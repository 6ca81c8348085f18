#pragma once

// The line, column-name and sample steps of the CGATS measurement reader.
// Every comparison is byte-wise ASCII (C locale); names are compared
// lower-cased. Trimming and lower-casing are the core's trim_ascii_whitespace
// and to_lower_ascii.

#include "color/measurement.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

// Lower-cased "pc<n>_<k>" -> name, from PROCESSCOLOR_ID lines.
using CgatsAliasMap = std::map<std::string, std::string>;
// Channel index 0..63 -> name, from CHANNELINFO<index> lines.
using CgatsChannelInfoMap = std::map<int, std::string>;
// Lower-cased column name -> its (last) position.
using CgatsColumnIndex = std::map<std::string, int>;

// ---- lines ----

// White-space separated tokens, case kept.
std::vector<std::string> split_cgats_tokens(std::string_view line);

struct CgatsKeywordLine {
  std::string keyword;  // the first word
  std::string value;    // the rest, trimmed
};
CgatsKeywordLine split_cgats_keyword_line(std::string_view line);

// "<n> <k> <name>" with 1 <= n <= 64 and 1 <= k <= n adds "pc<n>_<k>" -> name;
// anything else (an out-of-range number included) changes nothing.
void parse_processcolor_id(std::string_view value, CgatsAliasMap& aliases);

// The index 0..63 of a "CHANNELINFO<digits>" keyword (no digits read as 0), else -1.
int parse_cgats_channelinfo(std::string_view keyword);

// The whole token as a finite decimal number (trailing white space allowed).
bool parse_cgats_float(std::string_view token, float& value);

// Trimmed, one pair of matching surrounding quotes removed, trimmed again.
std::string trim_and_unquote(std::string_view text);
// trim_and_unquote, then the text before the first ",", trimmed.
std::string clean_cgats_name_value(std::string_view text);

// ---- column names (lower-cased) ----

bool is_cgats_value_column(std::string_view q);
bool is_cgats_channel_column(std::string_view q);
bool is_cgats_process_column(std::string_view q);
// "cmyk_o" -> "o", "rgb_g" -> "green"; lower-cases the name first.
std::string strip_channel_name_prefix(std::string_view name);
// The OutputChannelCode (0..19) a column or alias name stands for, or -1.
// With `positional`, an unknown name takes Spot1 + `named_so_far` (up to Spot7).
std::int32_t classify_cgats_channel_name(std::string_view name, std::size_t named_so_far, bool positional);
// The name a "pc<n>_<k>" column has from PROCESSCOLOR_ID or CHANNELINFO<k-1>.
std::optional<std::string> cgats_column_alias(std::string_view q, const CgatsAliasMap& aliases,
                                              const CgatsChannelInfoMap& channel_info);
// Position of the first candidate (any case) present, else -1.
int find_cgats_column(const CgatsColumnIndex& index, std::initializer_list<const char*> candidates);
// 380..730 for "spectral_nm_<nm>" or "spectral_<nm>" on the 10 nm grid, else -1.
int cgats_spectral_wavelength(std::string_view q);

// ---- samples ----

struct CgatsSample {
  float tint;
  float l;
  float a;
  float b;
  float density;
};

// |v| <= 0.15: no ink.
bool is_near_zero_tint(float v);

struct CgatsPatchClass {
  int channel;  // 0..3 a single process channel, -2 paper, -1 anything else
  float tint;
};
CgatsPatchClass classify_single_process_patch(float c, float m, float y, float k, bool allowed);

// Into extra_curves[code] and, for 0..3, process_curves[code]; codes above 19 ignored.
void append_channel_sample(RxfParseResult& result, int code, const CgatsSample& sample);

// CIELAB from (wavelength nm, reflectance) pairs, normalised over the
// wavelengths present; values above 1.5 are percentages. 0, 0, 0 when none
// of the wavelengths has an observer row.
LabColor cgats_spectrum_to_lab(const std::vector<std::pair<int, float>>& pairs);

}  // namespace qor
