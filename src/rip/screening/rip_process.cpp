// Whole-plane RIP: float levels, one channel on the calling thread.
#include "rip/screening/rip_engine.h"

#include "core/logger.h"
#include "rip/screening/choke_screen.h"
#include "rip/screening/resample.h"
#include "rip/screening/row_cache.h"
#include "rip/screening/screen_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qor {
namespace {

using row_detail::RowKey;

// The single source row a float vertical box copies, or -1 when it blends
// several (or none).
std::int64_t single_source_row(std::uint32_t device_row, float scale, std::uint32_t source_rows) {
  // The box of a device row is [row * scale, (row + 1) * scale) in source rows, clamped to the
  // image. At 300 to 1800 dpi, row 4 covers 0.67 to 0.83, so first and last are both 0 and the
  // result is 0. At 720 dpi, row 2 covers 0.83 to 1.25, so first is 0, last is 1 and the result is
  // -1. A box clamped to zero height also gives -1.
  const float count = static_cast<float>(source_rows);
  const float y0 = std::clamp(static_cast<float>(device_row) * scale, 0.0f, count);
  const float y1 = std::clamp(static_cast<float>(device_row + 1) * scale, 0.0f, count);
  const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(y0)));
  const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(y1)), source_rows) - 1;
  return (y1 > y0 && first == last) ? first : -1;
}

// The nearest source column of every device column, worked out once so that the row loops only
// look it up.
std::vector<std::uint32_t> column_map(std::uint32_t device_width, std::uint32_t source_width) {
  std::vector<std::uint32_t> m(device_width);
  for (std::uint32_t x = 0; x < device_width; ++x) m[x] = map_index(x, device_width, source_width);
  return m;
}

}  // namespace

// Runs in stages: source rows are resampled horizontally, each device row is built from them
// vertically, and the result is screened against the blue-noise tile. Hard white leaves early for
// process_white_nearest. The call is not const because it may rebuild the engine's horizontal box
// table, which is why parallel callers must have that table built beforehand.
DropMap RipEngine::process(const std::uint8_t* plane, std::uint32_t source_width, std::uint32_t source_height,
                           std::int32_t channel, const std::uint8_t* edge_plane, const ChokeContext* choke,
                           ProcessScratch* scratch) {
  if (plane == nullptr || source_width == 0 || source_height == 0)
    throw std::invalid_argument("RipEngine::process: invalid source buffer");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= config_.n_channels)
    throw std::invalid_argument("RipEngine::process: channel out of range");
  ProcessScratch local;
  ProcessScratch& s = scratch != nullptr ? *scratch : local;

  const bool white = is_white_channel(channel);
  if (white && config_.white_resampling == 1) {
    Logger::info("RipEngine ch=", channel, " using white-special nearest-like sampling path");
    return process_white_nearest(plane, source_width, source_height, channel, choke);
  }
  const bool nearest = !white && config_.color_resampling == 1;
  // White finds its coverage edges in its own plane. Nearest colour needs no edge override,
  // because each of its dots already carries the level of one source byte.
  const std::uint8_t* edge = white ? plane : (nearest ? nullptr : edge_plane);

  const std::uint32_t dev_w = device_size(source_width, config_.src_dpi, config_.x_dpi);
  const std::uint32_t dev_h = device_size(source_height, config_.src_dpi, config_.y_dpi);
  Logger::info("RipEngine ch=", channel, " src=", source_width, "x", source_height, " dev=", dev_w, "x", dev_h);
  ensure_x_resample_table(source_width, dev_w);

  if (!nearest) {
    // Every source row is held at device width before any device row is built, so the vertical box
    // can read whichever rows it spans. This takes dev_w * source_height floats.
    s.source_rows.resize(static_cast<std::size_t>(dev_w) * source_height);
    for (std::uint32_t r = 0; r < source_height; ++r)
      resample_row_box(plane + static_cast<std::size_t>(r) * source_width,
                       s.source_rows.data() + static_cast<std::size_t>(r) * dev_w, dev_w, channel);
  } else {
    s.source_rows.clear();
  }

  // Asks with edge_plane rather than edge, so that nearest colour, whose edge is null, can still
  // be choked.
  const bool d = use_device_domain_choke(channel, edge_plane);
  const bool a = use_adaptive_white_choke(channel, choke);

  DropMap out;
  out.width = dev_w;
  out.height = dev_h;
  out.allocate();
  s.row.resize(dev_w);

  // The device-domain choke: the caller's context, or one of this call's own
  // from the edge plane; a context of another size leaves the channel as it is.
  ChokeContext own_context;
  const ChokeContext* spread = nullptr;
  if (d) {
    const ChokeContext* c = choke;
    if (c == nullptr) {
      own_context = build_choke_context(edge_plane, source_width, source_height, 0, source_height, nullptr, nullptr,
                                        nullptr);
      c = &own_context;
    }
    if (context_fits(c, dev_w, dev_h)) {
      Logger::info("RipEngine ch=", channel, " applying device-domain choke pre-threshold", " amount_px", "@",
                   "300=", config_.choke_amount_px_at_300, " radius_in=", c->radius_in,
                   " radius_px_x=", c->radius_px_x, " radius_px_y=", c->radius_px_y);
      spread = c;
    }
  }
  const ChokeContext* keep = nullptr;
  // The two chokes exclude each other: the keep mask is considered only when no device-domain
  // context was accepted.
  if (spread == nullptr && a && context_fits(choke, dev_w, dev_h)) {
    Logger::info("RipEngine ch=", channel, " applying adaptive white choke pre-threshold", " amount_px", "@",
                 "300=", config_.choke_amount_px_at_300, " radius_in=", choke->radius_in,
                 " min_width_dots=", choke->min_width_dots);
    keep = choke;
  }

  const std::vector<float>& table = lut(channel);
  const std::vector<std::uint32_t> cols = column_map(dev_w, source_width);
  const std::vector<std::uint32_t> runs = row_detail::column_runs(cols, source_width);
  std::vector<std::uint8_t> base(dev_w), gate(dev_w), flags(source_width);
  // Source rows per device row, for example 300 / 1800 = 1/6.
  const float scale = static_cast<float>(config_.src_dpi) / static_cast<float>(config_.y_dpi);
  const std::uint32_t tile_w = static_cast<std::uint32_t>(masks_.tile_w());
  auto progress = [&](std::uint32_t y) {
    if ((y + 1) % 2000 == 0) Logger::debug("  ch=", channel, " row ", y + 1, "/", dev_h);
  };
  // Levels of device row y: nearest sampling, or the vertical box with the
  // nearest source byte's own level on coverage edges.
  auto build_row = [&](std::uint32_t y, float* row) {
    const std::uint32_t near_row = map_index(y, dev_h, source_height);
    const std::uint8_t* src = plane + static_cast<std::size_t>(near_row) * source_width;
    if (nearest) {
      // The table holds free floats, so levels are clamped to 0..255 before they are quantized.
      for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
      return;
    }
    vertical_box_row(s.source_rows.data(), source_height, dev_w, y, scale, 0.0f, row);
    if (edge == nullptr) return;
    coverage_edge_row(edge, source_width, source_height, near_row, flags.data());
    row_detail::for_each_flagged_run(flags.data(), source_width, runs,
                                     [&](std::uint32_t sc, std::uint32_t xb, std::uint32_t xe) {
                                       // sc is a flagged source column and [xb, xe) the device
                                       // columns it covers. They take the unblended level, so box
                                       // averaging does not soften the coverage edge.
                                       std::fill(row + xb, row + xe, std::clamp(table[src[sc]], 0.0f, 255.0f));
                                     });
  };

  if (spread != nullptr) {
    // The kernel asks build_row for the levels it needs and hands back finished codes. The row
    // reuse further down plays no part here.
    rip_kernel_screen_rows(0, dev_h, *spread, masks_, channel, 0, s.device_levels, build_row,
                           [&](std::uint32_t y, const std::uint8_t* codes) {
                             std::memcpy(out.bytes.data() + static_cast<std::size_t>(y) * dev_w, codes, dev_w);
                             progress(y);
                           });
    Logger::info("RipEngine ch=", channel, " done.");
    return out;
  }

  // What base and gate were last built from; they can serve again for as long as the key stays the
  // same.
  RowKey prev;
  bool have_prev = false;
  for (std::uint32_t y = 0; y < dev_h; ++y) {
    const std::uint32_t near_row = map_index(y, dev_h, source_height);
    RowKey key;
    if (nearest) {
      key.source_row = near_row;
    } else {
      key.source_row = single_source_row(y, scale, source_height);
      // The edge row is part of the key because the override depends on the nearest source row,
      // which is found separately from the row the box copies.
      key.edge_row = edge != nullptr ? near_row : -1;
    }
    // A negative source row marks a blended box, whose weights the key does not describe, so such
    // rows are rebuilt each time. At 300 to 1800 dpi most device rows copy one source row and can
    // reuse its result.
    if (!have_prev || key.source_row < 0 || !(key == prev)) {
      build_row(y, s.row.data());
      quantize_float_row(s.row.data(), dev_w, base.data(), gate.data());
      prev = key;
      have_prev = true;
    }
    std::uint8_t* codes = out.bytes.data() + static_cast<std::size_t>(y) * dev_w;
    // Screening runs even for reused levels, since the threshold row changes with y.
    screen_gated_row(base.data(), gate.data(), masks_.threshold_row(channel, static_cast<std::int32_t>(y)), tile_w,
                     0, dev_w, codes);
    // The keep mask has its own row for each y, so it is applied to the codes and leaves the
    // reusable base and gate untouched.
    if (keep != nullptr)
      row_detail::apply_keep(keep->white_keep.data() + static_cast<std::size_t>(y) * dev_w, dev_w, codes);
    progress(y);
  }
  Logger::info("RipEngine ch=", channel, " done.");
  return out;
}

// Hard white: each dot takes the level of its nearest source byte, with no box filter and no edge
// override. The buffer and channel are not checked here; process has done so before calling.
DropMap RipEngine::process_white_nearest(const std::uint8_t* plane, std::uint32_t w, std::uint32_t h,
                                         std::int32_t channel, const ChokeContext* choke) const {
  const std::uint32_t dev_w = device_size(w, config_.src_dpi, config_.x_dpi);
  const std::uint32_t dev_h = device_size(h, config_.src_dpi, config_.y_dpi);
  const bool keep = use_adaptive_white_choke(channel, choke) && context_fits(choke, dev_w, dev_h);
  DropMap out;
  out.width = dev_w;
  out.height = dev_h;
  out.allocate();
  const std::vector<std::uint32_t> cols = column_map(dev_w, w);
  const std::vector<float>& table = lut(channel);
  std::vector<float> row(dev_w);
  std::vector<std::uint8_t> base(dev_w), gate(dev_w);
  const std::uint32_t tile_w = static_cast<std::uint32_t>(masks_.tile_w());
  // No source row is -1, so the first device row is sure to be built.
  std::int64_t prev = -1;
  for (std::uint32_t y = 0; y < dev_h; ++y) {
    const std::uint32_t sr = map_index(y, dev_h, h);
    // Consecutive device rows with the same nearest source row share base and gate; only the
    // thresholds and the keep mask differ between them.
    if (static_cast<std::int64_t>(sr) != prev) {
      const std::uint8_t* src = plane + static_cast<std::size_t>(sr) * w;
      for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
      quantize_float_row(row.data(), dev_w, base.data(), gate.data());
      prev = sr;
    }
    std::uint8_t* codes = out.bytes.data() + static_cast<std::size_t>(y) * dev_w;
    screen_gated_row(base.data(), gate.data(), masks_.threshold_row(channel, static_cast<std::int32_t>(y)), tile_w,
                     0, dev_w, codes);
    if (keep) row_detail::apply_keep(choke->white_keep.data() + static_cast<std::size_t>(y) * dev_w, dev_w, codes);
  }
  return out;
}

}  // namespace qor
