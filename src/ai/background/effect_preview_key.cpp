/*
 * Builds the path under which an effect preview is cached, by folding its inputs into one hash as
 * text. PreviewKeyFold turns numbers, flags and reals into locale-independent text and passes each
 * on as a field; effect_preview_cache_key feeds it the version, the source and geometry, then the
 * halftone, knockout and background removal settings. A setting that alters the picture but is not
 * folded in here would let a stale preview be found under an unchanged name.
 */
#include "ai/background/effect_preview_key.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/cache_key.h"

namespace qor {

namespace {

// The version text heads the hash, so changing it retires every old file.
constexpr std::string_view kEffectPreviewKeyVersion = "effect_preview_v8_hint_tail_cache";

// std::to_chars ignores the locale, so equal settings give equal text. The 24-byte buffers hold
// the longest 64-bit value, which takes 20 characters, sign included.
class PreviewKeyFold {
 public:
  void text(std::string_view value) { fold_.add_field(value); }
  void unsigned_number(std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text({buffer, static_cast<std::size_t>(end - buffer)});
  }
  void signed_number(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text({buffer, static_cast<std::size_t>(end - buffer)});
  }
  void flag(bool value) { signed_number(value ? 1 : 0); }
  // printf "%f" in the C locale: six decimals of the exact value.
  void real(float value) {
    // The longest finite float needs 47 characters: a sign, 39 digits, the point and six decimals.
    // 0.1f becomes "0.100000", so values that differ only beyond the sixth decimal share a key.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    text(result.ec == std::errc() ? std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer))
                                  : std::string_view("overflow"));
  }
  std::uint64_t value() const { return fold_.value(); }

 private:
  CacheKeyFold fold_;
};

// Patterns with the same name count as equal in the key: going from 0 to 1 leaves it at
// "grid_dots". Values without a case, such as 6, become "grid".
std::string_view halftone_key_name(HalftonePattern pattern) {
  switch (static_cast<std::int32_t>(pattern)) {
    case 0:
    case 1:
    case 7: return "grid_dots";
    case 2:
    case 3:
    case 8: return "lines";
    case 4:
    case 5:
    case 13: return "noise";
    case 9: return "mesh_wave";
    case 10: return "dot_mesh_wave";
    case 11: return "dot_wave";
    case 12: return "line_wave";
    default: return "grid";
  }
}

}  // namespace

std::string effect_preview_cache_key(const EffectPreviewKeyInput& input) {
  PreviewKeyFold key;
  key.text(kEffectPreviewKeyVersion);
  key.text(input.name_prefix);
  key.text(input.row_source_path);
  key.text(input.image_path);
  for (const std::uint64_t value :
       {input.image_size_bytes, input.image_write_time, std::uint64_t{input.image_width},
        std::uint64_t{input.image_height}, std::uint64_t{input.crop_x}, std::uint64_t{input.crop_y},
        std::uint64_t{input.crop_width}, std::uint64_t{input.crop_height}, std::uint64_t{input.page_index}}) {
    key.unsigned_number(value);
  }

  const ImageProcessingSettings& ip = input.image_processing;
  // Each effect's switch is folded first and its details only when it is on, so editing the cell
  // size while halftone is off keeps the same file.
  key.flag(ip.halftone_enabled);
  if (ip.halftone_enabled) {
    key.text(halftone_key_name(ip.halftone_pattern));
    key.real(ip.halftone_cell_px);
    key.real(ip.halftone_angle_degrees);
    key.flag(ip.halftone_from_center);
    key.real(ip.halftone_wave_amplitude_px);
    key.real(ip.halftone_wave_length_px);
    key.real(ip.halftone_wave_phase_degrees);
  }
  key.flag(ip.color_knockout_enabled);
  if (ip.color_knockout_enabled) {
    // Only the low 24 bits count: 0xFF112233 and 0x00112233 fold alike.
    key.unsigned_number(ip.knockout_color_rgb & 0xFFFFFFu);
    key.real(ip.knockout_tolerance_pct);
    key.real(ip.knockout_softness_pct);
  }

  const BackgroundRemovalSettings& bg = input.background_removal;
  key.flag(bg.enabled);
  if (bg.enabled) {
    key.text(background_removal_mode_name(bg.mode));
    key.text(background_edge_mode_name(bg.alpha_mode));
    key.real(bg.min_opacity);
    key.signed_number(bg.min_edge_alpha);
    key.signed_number(bg.edge_feather_px);
    key.signed_number(bg.edge_choke_px);
    key.flag(bg.remove_holes);
    key.flag(bg.remove_specks);
    key.signed_number(bg.max_speck_pixels);
    key.flag(bg.fill_holes);
    key.signed_number(bg.max_hole_pixels);
    key.flag(bg.keep_largest);
    key.text(background_sample_mode_name(bg.sample_mode));
    key.flag(bg.has_manual_color);
    for (const std::uint8_t channel : bg.manual_color) key.signed_number(channel);
    key.real(bg.tolerance);
    key.flag(bg.auto_tolerance);
    key.real(bg.ai_threshold);
    key.real(bg.soft_alpha_low);
    key.real(bg.soft_alpha_high);
    key.text(bg.ai_model_path);
    key.text(bg.device);
    key.flag(bg.mask_overlay);
    key.flag(bg.checkerboard);
    key.flag(bg.debug);
    // The dimensions go in beside the bytes because 16 mask bytes could be 4x4 or 2x8.
    key.unsigned_number(bg.hint_mask_width);
    key.unsigned_number(bg.hint_mask_height);
    CacheKeyFold hints;
    hints.add_bytes(bg.hint_mask.data(), bg.hint_mask.size());
    key.text(cache_key_hex(hints.value()));
  }

  // The error_code overload reports a failure without throwing.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(input.cache_dir), ignored);
  const std::string name = input.name_prefix + "_" + cache_key_hex(key.value()) + ".png";
  return (std::filesystem::path(input.cache_dir) / name).string();
}

}  // namespace qor
