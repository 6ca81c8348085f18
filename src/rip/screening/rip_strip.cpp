// Strip RIP: fixed-point box resampling and screening of one strip, rows in
// parallel. With no choke no level plane is stored: every device row is built
// and screened at once, and rows that read the same single source row reuse
// its folded levels.
#include "rip/screening/rip_engine.h"

#include "core/logger.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_parallel.h"
#include "rip/screening/row_cache.h"
#include "rip/screening/screen_kernels.h"
#include "rip/screening/screen_rule.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qor {
namespace {

using row_detail::RowKey;

bool context_fits(const ChokeContext* c, std::uint32_t w, std::uint32_t h) {
  return c != nullptr && c->plane_size() == std::uint64_t{w} * h;
}

std::vector<std::uint32_t> column_map(std::uint32_t device_width, std::uint32_t source_width) {
  std::vector<std::uint32_t> m(device_width);
  for (std::uint32_t x = 0; x < device_width; ++x) m[x] = map_index(x, device_width, source_width);
  return m;
}

// Strip-relative nearest source row of sheet device row d.
std::uint32_t strip_source_row(std::uint32_t d, std::uint32_t total_rows, std::uint32_t sheet_rows,
                               std::uint32_t r0, std::uint32_t n) {
  const std::uint32_t sr = std::clamp(map_index(d, total_rows, sheet_rows), r0, r0 + n - 1);
  return sr - r0;
}

}  // namespace

DropMap RipEngine::process_strip(const std::uint8_t* strip, std::uint32_t source_width, std::uint32_t strip_rows,
                                 std::uint32_t first_row, std::uint32_t sheet_rows, std::int32_t channel,
                                 const std::uint8_t* edge_plane, const ChokeContext* choke,
                                 ProcessScratch* scratch) const {
  if (strip == nullptr || source_width == 0 || strip_rows == 0 || sheet_rows == 0)
    throw std::invalid_argument("RipEngine::process_strip: invalid source strip");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= config_.n_channels)
    throw std::invalid_argument("RipEngine::process_strip: channel out of range");
  if (first_row >= sheet_rows || sheet_rows - first_row < strip_rows)
    throw std::invalid_argument("RipEngine::process_strip: strip source bounds are invalid");
  ProcessScratch local;
  ProcessScratch& s = scratch != nullptr ? *scratch : local;

  const bool white = is_white_channel(channel);
  if (white && config_.white_resampling == 1) {
    Logger::debug("RipEngine strip ch=", channel, " using white-special nearest-like sampling path");
    return strip_white_nearest(strip, source_width, strip_rows, first_row, sheet_rows, channel, choke);
  }
  const bool nearest = !white && config_.color_resampling == 1;
  const std::uint8_t* edge = white ? strip : (nearest ? nullptr : edge_plane);

  const std::uint32_t dev_w = device_size(source_width, config_.src_dpi, config_.x_dpi);
  const std::uint32_t total_rows = device_size(sheet_rows, config_.src_dpi, config_.y_dpi);
  const auto [d0, d1] = strip_device_rows(first_row, strip_rows, sheet_rows, config_.src_dpi, config_.y_dpi);
  DropMap out;
  out.width = dev_w;
  out.height = d1 - d0;
  if (d0 == d1) return out;
  const std::uint32_t rows = d1 - d0;

  const std::vector<float>& table = lut(channel);
  std::array<std::uint32_t, 256> levels{};
  for (std::size_t v = 0; v < 256; ++v) levels[v] = level_to_fixed(table[v]);
  // Base and gate of every source byte's own level, for the edge override.
  std::array<std::uint16_t, 256> byte_base_gate{};
  for (std::size_t v = 0; v < 256; ++v) byte_base_gate[v] = screen_base_gate_table()[levels[v]];

  if (!nearest) {
    s.source_rows_fx.resize(static_cast<std::size_t>(strip_rows) * dev_w);
    const FixedRowResampler xr(build_x_span_table_fixed(source_width, dev_w, config_.src_dpi, config_.x_dpi));
    parallel_for_rows(strip_rows, rip_row_threads(strip_rows, dev_w, config_.performance),
                      [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                        for (std::uint32_t r = first; r < end; ++r)
                          xr.resample(strip + static_cast<std::size_t>(r) * source_width, levels.data(),
                                      s.source_rows_fx.data() + static_cast<std::size_t>(r) * dev_w);
                      });
  }

  const bool d = use_device_domain_choke(channel, edge_plane);
  const bool a = use_adaptive_white_choke(channel, choke);
  out.allocate();

  // A device-domain context is only applied once the choke-aware sampling
  // exists; without it the channel screens as without a choke.
  const ChokeContext* keep = nullptr;
  if (!d && a && context_fits(choke, dev_w, rows)) {
    Logger::debug("RipEngine strip ch=", channel, " adaptive white choke pre-threshold", " amount_px", "@", "300=",
                  config_.choke_amount_px_at_300, " radius_px_x=", choke->radius_px_x, " radius_px_y=",
                  choke->radius_px_y, " min_width_dots=", choke->min_width_dots);
    keep = choke;
  }

  const std::vector<std::uint32_t> cols = column_map(dev_w, source_width);
  const std::vector<std::uint32_t> runs = row_detail::column_runs(cols, source_width);
  const std::vector<FixedSpan> yspans =
      nearest ? std::vector<FixedSpan>{}
              : build_y_span_table_fixed(strip_rows, rows, d0, config_.src_dpi, config_.y_dpi, first_row);
  const std::uint32_t tile_w = static_cast<std::uint32_t>(masks_.tile_w());

  auto body = [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    // Worker 0 is the calling thread and may use the caller's scratch rows.
    std::vector<float> own_row;
    std::vector<std::uint32_t> own_row_fx;
    std::vector<std::uint64_t> own_acc;
    std::vector<float>& row = worker == 0 ? s.row : own_row;
    std::vector<std::uint32_t>& row_fx = worker == 0 ? s.row_fx : own_row_fx;
    std::vector<std::uint64_t>& acc = worker == 0 ? s.accumulator : own_acc;
    std::vector<std::uint8_t> base(dev_w), gate(dev_w), flags(source_width);
    if (nearest) {
      row.resize(dev_w);
    } else {
      row_fx.resize(dev_w);
      acc.resize(dev_w);
    }
    RowKey prev;
    bool have_prev = false;
    for (std::uint32_t i = first; i < end; ++i) {
      const std::uint32_t sr = strip_source_row(d0 + i, total_rows, sheet_rows, first_row, strip_rows);
      const std::uint8_t* src = strip + static_cast<std::size_t>(sr) * source_width;
      RowKey key;
      if (nearest) {
        key.source_row = sr;
      } else {
        const FixedSpan& ys = yspans[i];
        key.source_row = ys.span != 0 && ys.first == ys.last ? static_cast<std::int64_t>(ys.first) : -1;
        key.edge_row = edge != nullptr ? sr : -1;
      }
      if (!have_prev || key.source_row < 0 || !(key == prev)) {
        if (nearest) {
          for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
          quantize_float_row(row.data(), dev_w, base.data(), gate.data());
        } else {
          const std::uint32_t* lv = row_fx.data();
          if (key.source_row >= 0) {
            lv = s.source_rows_fx.data() + static_cast<std::size_t>(key.source_row) * dev_w;
          } else {
            vertical_box_row_fixed(s.source_rows_fx.data(), dev_w, yspans[i], acc.data(), row_fx.data());
          }
          quantize_fixed_row(lv, dev_w, base.data(), gate.data());
          if (edge != nullptr) {
            // Edge override on the folded row: the nearest source byte's level.
            coverage_edge_row(edge, source_width, strip_rows, sr, flags.data());
            row_detail::for_each_flagged_run(flags.data(), source_width, runs,
                                             [&](std::uint32_t sc, std::uint32_t xb, std::uint32_t xe) {
                                               const std::uint16_t bg = byte_base_gate[src[sc]];
                                               std::fill(base.data() + xb, base.data() + xe, static_cast<std::uint8_t>(bg));
                                               std::fill(gate.data() + xb, gate.data() + xe, static_cast<std::uint8_t>(bg >> 8));
                                             });
          }
        }
        prev = key;
        have_prev = true;
      }
      std::uint8_t* codes = out.bytes.data() + static_cast<std::size_t>(i) * dev_w;
      screen_gated_row(base.data(), gate.data(), masks_.threshold_row(channel, static_cast<std::int32_t>(d0 + i)),
                       tile_w, 0, dev_w, codes);
      if (keep != nullptr)
        row_detail::apply_keep(keep->white_keep.data() + static_cast<std::size_t>(i) * dev_w, dev_w, codes);
    }
  };
  parallel_for_rows(rows, rip_row_threads(rows, dev_w, config_.performance), body);
  return out;
}

DropMap RipEngine::strip_white_nearest(const std::uint8_t* strip, std::uint32_t w, std::uint32_t n, std::uint32_t r0,
                                       std::uint32_t sheet_rows, std::int32_t channel,
                                       const ChokeContext* choke) const {
  const std::uint32_t dev_w = device_size(w, config_.src_dpi, config_.x_dpi);
  const std::uint32_t total_rows = device_size(sheet_rows, config_.src_dpi, config_.y_dpi);
  const auto [d0, d1] = strip_device_rows(r0, n, sheet_rows, config_.src_dpi, config_.y_dpi);
  DropMap out;
  out.width = dev_w;
  out.height = d1 - d0;
  if (d0 == d1) return out;
  out.allocate();
  const std::uint32_t rows = d1 - d0;
  const bool keep = use_adaptive_white_choke(channel, choke) && context_fits(choke, dev_w, rows);
  const std::vector<std::uint32_t> cols = column_map(dev_w, w);
  const std::vector<float>& table = lut(channel);
  const std::uint32_t tile_w = static_cast<std::uint32_t>(masks_.tile_w());
  const std::uint32_t threads =
      plan_strip_row_threads(rows, dev_w, hardware_thread_count(), read_rip_parallel_env(), config_.performance);
  parallel_for_rows(rows, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
    std::vector<float> row(dev_w);
    std::vector<std::uint8_t> base(dev_w), gate(dev_w);
    std::int64_t prev = -1;
    for (std::uint32_t i = first; i < end; ++i) {
      const std::uint32_t sr = strip_source_row(d0 + i, total_rows, sheet_rows, r0, n);
      if (static_cast<std::int64_t>(sr) != prev) {
        const std::uint8_t* src = strip + static_cast<std::size_t>(sr) * w;
        for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
        quantize_float_row(row.data(), dev_w, base.data(), gate.data());
        prev = sr;
      }
      std::uint8_t* codes = out.bytes.data() + static_cast<std::size_t>(i) * dev_w;
      screen_gated_row(base.data(), gate.data(), masks_.threshold_row(channel, static_cast<std::int32_t>(d0 + i)),
                       tile_w, 0, dev_w, codes);
      if (keep) row_detail::apply_keep(choke->white_keep.data() + static_cast<std::size_t>(i) * dev_w, dev_w, codes);
    }
  });
  return out;
}

}  // namespace qor
