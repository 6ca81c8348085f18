#pragma once

// RipEngine: one 8-bit channel plane at source resolution becomes a
// device-resolution DropMap of drop codes (0 none, 1..3 small, medium, large):
// the channel's linear table, resampling to the device grid, then screening
// against the channel's blue-noise tile.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "color/drop_map.h"
#include "rip/screening/choke_context.h"
#include "rip/screening/mask_cache.h"
#include "settings/rip_performance_settings.h"

namespace qor {

struct RipEngineConfig {
  std::uint32_t src_dpi = 300;
  std::uint32_t x_dpi = 720;
  std::uint32_t y_dpi = 1800;
  std::uint32_t n_channels = 6;
  // Per channel, 256 output levels 0..255 for the 8-bit source values.
  std::vector<std::vector<float>> linear_lut;
  MaskCacheParams mask_params;
  // When non-empty, the only folder searched for the mask file.
  std::string mask_dir;
  bool white_choke_enabled = false;
  float choke_amount_px_at_300 = 0.0f;
  std::uint8_t white_choke_strategy = 0;
  std::uint8_t adaptive_white_choke = 0;
  std::int32_t min_width_dots = 3;
  bool light_protection = true;
  float lightness_threshold = 85.0f;
  std::int32_t color_resampling = 0;  // 0 smooth, 1 hard
  std::int32_t white_resampling = 0;  // 0 smooth, 1 hard
  RipPerformanceSettings performance;
  std::vector<std::int32_t> channel_codes;  // OutputChannelCode per channel (4 = white)

  RipEngineConfig() = default;
};

class RipEngine {
 public:
  // Caller-owned buffers reused across calls on one thread.
  struct ProcessScratch {
    std::vector<float> source_rows;
    std::vector<float> device_levels;
    std::vector<float> row;
    std::vector<std::uint32_t> source_rows_fx;
    std::vector<std::uint16_t> device_levels_fx;  // 8.8 levels <= 65280
    std::vector<std::uint32_t> row_fx;
    std::vector<std::uint64_t> accumulator;
    std::vector<std::uint16_t> last_level_row;
    // Rows of row workers 1, 2, ... (worker 0 uses the rows above), kept so
    // that a run's strips reuse them instead of allocating them per strip.
    std::vector<ProcessScratch> workers;
  };

  // Throws std::invalid_argument for zero resolutions or channel count, and
  // whatever the mask cache throws when the mask set is missing.
  explicit RipEngine(const RipEngineConfig& config);

  RipEngine(const RipEngine&) = delete;
  RipEngine& operator=(const RipEngine&) = delete;

  const RipEngineConfig& config() const { return config_; }
  const MaskCache& masks() const { return masks_; }

  // The whole plane on the calling thread (float path).
  DropMap process(const std::uint8_t* plane, std::uint32_t source_width, std::uint32_t source_height,
                  std::int32_t channel, const std::uint8_t* edge_plane, const ChokeContext* choke,
                  ProcessScratch* scratch);

  // One strip (halo included) into the sheet device rows it covers (fixed
  // path, rows in parallel). Row 0 of `strip` is sheet source row first_row.
  DropMap process_strip(const std::uint8_t* strip, std::uint32_t source_width, std::uint32_t strip_rows,
                        std::uint32_t first_row, std::uint32_t sheet_rows, std::int32_t channel,
                        const std::uint8_t* edge_plane, const ChokeContext* choke, ProcessScratch* scratch) const;

  // Receives one screened device row of a strip: its index among the strip's
  // device rows and its drop codes (device width bytes, valid for the call
  // only). Called from several row workers at once, each with rows of its own.
  using StripRowSink = std::function<void(std::uint32_t row, const std::uint8_t* codes)>;

  // process_strip with the rows handed to `sink` as they are screened instead
  // of being gathered into a DropMap, so no whole strip of one-byte codes
  // exists. Returns the strip's device rows.
  std::uint32_t process_strip_rows(const std::uint8_t* strip, std::uint32_t source_width, std::uint32_t strip_rows,
                                   std::uint32_t first_row, std::uint32_t sheet_rows, std::int32_t channel,
                                   const std::uint8_t* edge_plane, const ChokeContext* choke,
                                   ProcessScratch* scratch, const StripRowSink& sink) const;

  // Call once before channel tasks run in parallel: the float box table is
  // engine state, rebuilt only for another width pair.
  void ensure_x_resample_table(std::uint32_t source_width, std::uint32_t device_width);
  void build_x_resample_table(std::uint32_t source_width, std::uint32_t device_width);

  // The device-resolution choke masks of source rows [first_row, first_row +
  // rows) of an image source_height rows high. `plane` is the colour
  // occupancy (or a channel's edge plane); the three optional planes share its
  // geometry. Shared read-only by every channel of the strip afterwards.
  ChokeContext build_choke_context(const std::uint8_t* plane, std::uint32_t source_width, std::uint32_t rows,
                                   std::uint32_t first_row, std::uint32_t source_height,
                                   const std::uint8_t* white_source_mask, const std::uint8_t* white_plane,
                                   const std::uint8_t* light_mask) const;
  // The same, built into `context` with `scratch` as work space; the storage
  // of both is reused where it is large enough.
  void build_choke_context(ChokeContext& context, ChokeBuildScratch& scratch, const std::uint8_t* plane,
                           std::uint32_t source_width, std::uint32_t rows, std::uint32_t first_row,
                           std::uint32_t source_height, const std::uint8_t* white_source_mask,
                           const std::uint8_t* white_plane, const std::uint8_t* light_mask) const;
  // Sizes the planes `scratch` lends a production build for contexts up to
  // device_rows rows of a source source_width wide, so that no later build
  // grows them: growing clears fresh pages on one thread while every channel
  // waits for the context.
  void size_choke_build_scratch(ChokeBuildScratch& scratch, std::uint32_t source_width,
                                std::uint32_t device_rows) const;

  bool is_white_channel(std::int32_t channel) const;
  bool use_device_domain_choke(std::int32_t channel, const std::uint8_t* edge_plane) const;
  bool use_adaptive_white_choke(std::int32_t channel, const ChokeContext* choke) const;

  // Float pieces of the whole-plane path.
  void resample_row_box(const std::uint8_t* source_row, float* out, std::uint32_t device_width,
                        std::int32_t channel) const;
  static void vertical_box_row(const float* rows, std::uint32_t source_rows, std::uint32_t device_width,
                               std::uint32_t device_row, float scale, float row_offset, float* out);

 private:
  struct BoxSpan {
    std::int32_t first = 0;
    std::int32_t count = 0;
    std::uint64_t weight_offset = 0;
  };

  const std::vector<float>& lut(std::int32_t channel) const { return config_.linear_lut[static_cast<std::size_t>(channel)]; }
  DropMap process_white_nearest(const std::uint8_t* plane, std::uint32_t w, std::uint32_t h, std::int32_t channel,
                                const ChokeContext* choke) const;
  // The strip path behind process_strip and process_strip_rows: rows go to
  // `out` (sized and filled) when it is given, to `sink` when that is given.
  std::uint32_t screen_strip(const std::uint8_t* strip, std::uint32_t source_width, std::uint32_t strip_rows,
                             std::uint32_t first_row, std::uint32_t sheet_rows, std::int32_t channel,
                             const std::uint8_t* edge_plane, const ChokeContext* choke, ProcessScratch* scratch,
                             DropMap* out, const StripRowSink* sink) const;
  std::uint32_t strip_white_nearest(const std::uint8_t* strip, std::uint32_t w, std::uint32_t n, std::uint32_t r0,
                                    std::uint32_t sheet_rows, std::int32_t channel, const ChokeContext* choke,
                                    DropMap* out, const StripRowSink* sink) const;

  RipEngineConfig config_;
  MaskCache masks_;
  std::vector<BoxSpan> x_spans_;
  std::vector<float> x_weights_;
  std::uint32_t x_table_source_width_ = 0;
  std::uint32_t x_table_device_width_ = 0;
};

}  // namespace qor
