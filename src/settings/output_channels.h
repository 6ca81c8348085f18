#pragma once

// Output channel codes (which ink goes into which printer slot), the default
// slot layout and capacity of each printer target, and the rules that turn a
// configured channel map into the map that is printed.

#include "settings/print_modes.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// 0..19 are inks (and the ink-curve channel indices of RipSettings); 20 is
// "Off". Any value outside 0..19 prints as "Off"; maps store codes without a
// range test.
enum class OutputChannelCode : std::int32_t {
  C = 0,
  M = 1,
  Y = 2,
  K = 3,
  W = 4,
  Spot1 = 5,
  Spot2 = 6,
  Spot3 = 7,
  Spot4 = 8,
  Spot5 = 9,
  Spot6 = 10,
  Spot7 = 11,
  FlOrange = 12,
  FlGreen = 13,
  FlYellow = 14,
  FlRed = 15,
  FlCyan = 16,
  FlMagenta = 17,
  Violet = 18,
  FlPurple = 19,
  Off = 20,
};

using OutputChannelMap = std::vector<OutputChannelCode>;

constexpr std::int32_t channel_code_value(OutputChannelCode code) { return static_cast<std::int32_t>(code); }

struct OutputChannelAlias {
  OutputChannelCode code;
  const char* display_name;
  std::array<const char*, 8> aliases;  // lower-case, without separators; unused entries null
};

// The 15 rows for the codes 5..19, in the order 5, 12, 6, 13, 7, 14, 8, 15, 9, 16, 10, 17, 11, 18, 19.
const std::array<OutputChannelAlias, 15>& output_channel_alias_table();

const char* output_channel_code_name(OutputChannelCode code);
const char* output_channel_display_name(OutputChannelCode code);

// True and the code when the token names a channel; false leaves `code` alone.
bool parse_output_channel_token(std::string_view token, OutputChannelCode& code);
// 1..7 for a normalised "s1".."s7" or "spot1".."spot7", else 0.
int parse_spot_channel_number(std::string_view normalized_token);
// An unrecognised token warns under the key "output_channel_assignment" and gives Off.
OutputChannelCode parse_output_channel_assignment(std::string_view token);
bool channel_token_is_code(OutputChannelCode code, std::string_view token);

OutputChannelMap default_output_channel_map(const PrinterTarget& target);
std::size_t output_channel_slot_capacity(const PrinterTarget& target);
bool supports_extra_output_channels(const PrinterTarget& target);

OutputChannelMap effective_output_channel_map(const PrinterTarget& target, const OutputChannelMap& configured);
OutputChannelMap output_channel_map_without_extras(const PrinterTarget& target, const OutputChannelMap& configured);
bool channel_map_needs_extra_channels(const PrinterTarget& target, const OutputChannelMap& map);
// At least five entries, no trailing Off beyond the fifth.
OutputChannelMap normalize_output_channel_map(const OutputChannelMap& map);

OutputChannelMap read_output_channel_map_json(const nlohmann::json& value, const PrinterTarget& target);
nlohmann::json write_output_channel_map_json(const OutputChannelMap& map);

bool is_process_or_white_channel_code(OutputChannelCode code);    // 0..4
bool is_non_white_channel_code(OutputChannelCode code);           // 0..19 except 4
bool is_spot_or_fluorescent_channel_code(OutputChannelCode code); // 5..19
// The code's value when it lies in 0..19, else -1.
std::int32_t channel_code_or_invalid(OutputChannelCode code);
std::int32_t checked_channel_code(OutputChannelCode code);

// The sample index of the first channel descriptor with the given role, or -1.
// Works on any decoded image that holds `channels`, each with a `role` byte and
// a `sample_index` (the image input's LoadedImage / ImageChannel).
template <class DecodedImage>
int find_channel_index_by_role(const DecodedImage& image, std::uint8_t role) {
  for (const auto& channel : image.channels) {
    if (static_cast<std::uint8_t>(channel.role) == role) {
      return static_cast<int>(static_cast<std::uint8_t>(channel.sample_index));
    }
  }
  return -1;
}

}  // namespace qor
