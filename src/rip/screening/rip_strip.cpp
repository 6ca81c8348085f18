// Strip RIP: fixed-point box resampling and screening of one strip, rows in
// parallel. No level plane is stored: each row worker resamples the few
// source rows its device rows read into a small sliding window, builds every
// device row and screens it at once, and rows that read the same single
// source row reuse its folded levels.
#include "rip/screening/rip_engine.h"

#include "core/logger.h"
#include "rip/screening/choke_screen.h"
#include "rip/screening/level_row_window.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_parallel.h"
#include "rip/screening/row_cache.h"
#include "rip/screening/screen_kernels.h"
#include "rip/screening/screen_rule.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace qor {
namespace {

using row_detail::RowKey;

std::vector<std::uint32_t> strip_column_map(std::uint32_t device_width, std::uint32_t source_width) {
  std::vector<std::uint32_t> m(device_width);
  for (std::uint32_t x = 0; x < device_width; ++x) m[x] = map_index(x, device_width, source_width);
  return m;
}

// Strip-relative nearest source row of sheet device row d.
std::uint32_t strip_source_row(std::uint32_t d, std::uint32_t total_rows, std::uint32_t sheet_rows,
                               std::uint32_t r0, std::uint32_t n) {
  // The mapping uses the whole sheet's sizes, so a device row picks the same source row however
  // the sheet is cut. The clamp handles rows at a strip's border whose nearest row lies outside
  // it: with r0 = 100 and n = 50, source row 150 becomes 149 and the result is 49. n must be at
  // least 1, or the upper bound falls below r0.
  const std::uint32_t sr = std::clamp(map_index(d, total_rows, sheet_rows), r0, r0 + n - 1);
  return sr - r0;
}

}  // namespace

DropMap RipEngine::process_strip(const std::uint8_t* strip, std::uint32_t source_width, std::uint32_t strip_rows,
                                 std::uint32_t first_row, std::uint32_t sheet_rows, std::int32_t channel,
                                 const std::uint8_t* edge_plane, const ChokeContext* choke,
                                 ProcessScratch* scratch) const {
  DropMap out;
  // A strip that covers no device row still sets the map's width, with height 0 and nothing
  // allocated.
  screen_strip(strip, source_width, strip_rows, first_row, sheet_rows, channel, edge_plane, choke, scratch, &out,
               nullptr);
  return out;
}

std::uint32_t RipEngine::process_strip_rows(const std::uint8_t* strip, std::uint32_t source_width,
                                            std::uint32_t strip_rows, std::uint32_t first_row,
                                            std::uint32_t sheet_rows, std::int32_t channel,
                                            const std::uint8_t* edge_plane, const ChokeContext* choke,
                                            ProcessScratch* scratch, const StripRowSink& sink) const {
  // Without a DropMap the rows reach the sink from several workers at once and in no fixed order
  // between workers, so the sink must place them by their index.
  return screen_strip(strip, source_width, strip_rows, first_row, sheet_rows, channel, edge_plane, choke, scratch,
                      nullptr, &sink);
}

// Prepares tables that all workers share read-only, then runs one of two row bodies: body screens
// each row on its own, while choked_body goes through the choke kernel, which may need
// neighbouring rows. Both number rows from 0 within the strip and add d0 wherever the position on
// the sheet matters.
std::uint32_t RipEngine::screen_strip(const std::uint8_t* strip, std::uint32_t source_width,
                                      std::uint32_t strip_rows, std::uint32_t first_row, std::uint32_t sheet_rows,
                                      std::int32_t channel, const std::uint8_t* edge_plane,
                                      const ChokeContext* choke, ProcessScratch* scratch, DropMap* out,
                                      const StripRowSink* sink) const {
  if (strip == nullptr || source_width == 0 || strip_rows == 0 || sheet_rows == 0)
    throw std::invalid_argument("RipEngine::process_strip: invalid source strip");
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= config_.n_channels)
    throw std::invalid_argument("RipEngine::process_strip: channel out of range");
  // Testing first_row first keeps the subtraction from wrapping, and subtracting avoids the
  // overflow that first_row + strip_rows could have.
  if (first_row >= sheet_rows || sheet_rows - first_row < strip_rows)
    throw std::invalid_argument("RipEngine::process_strip: strip source bounds are invalid");
  ProcessScratch local;
  // Without caller scratch the buffers live for this call only, so nothing is reused between
  // strips.
  ProcessScratch& s = scratch != nullptr ? *scratch : local;

  const bool white = is_white_channel(channel);
  if (white && config_.white_resampling == 1) {
    Logger::debug("RipEngine strip ch=", channel, " using white-special nearest-like sampling path");
    return strip_white_nearest(strip, source_width, strip_rows, first_row, sheet_rows, channel, choke, out, sink);
  }
  const bool nearest = !white && config_.color_resampling == 1;
  // White takes its edges from the strip itself; nearest colour has no blended levels to override.
  const std::uint8_t* edge = white ? strip : (nearest ? nullptr : edge_plane);

  const std::uint32_t dev_w = device_size(source_width, config_.src_dpi, config_.x_dpi);
  // The device height of the whole sheet, not of the strip, because the nearest-row mapping is
  // done in sheet coordinates.
  const std::uint32_t total_rows = device_size(sheet_rows, config_.src_dpi, config_.y_dpi);
  // Named copies, not a structured binding: the row lambdas below use them,
  // and Clang before 16 cannot capture a binding.
  const std::pair<std::uint32_t, std::uint32_t> device_rows =
      strip_device_rows(first_row, strip_rows, sheet_rows, config_.src_dpi, config_.y_dpi);
  const std::uint32_t d0 = device_rows.first, d1 = device_rows.second;
  if (out != nullptr) {
    out->width = dev_w;
    out->height = d1 - d0;
  }
  // Device rows can be coarser than source rows, so a thin strip may own none. The size is already
  // set, and no worker is started.
  if (d0 == d1) return 0;
  const std::uint32_t rows = d1 - d0;

  const std::vector<float>& table = lut(channel);
  // The channel's table in 8.8 fixed point, one entry per source byte. The top level 255 is 65280,
  // so a level also fits in 16 bits.
  std::array<std::uint32_t, 256> levels{};
  for (std::size_t v = 0; v < 256; ++v) levels[v] = level_to_fixed(table[v]);
  // Base and gate of every source byte's own level, for the edge override.
  std::array<std::uint16_t, 256> byte_base_gate{};
  // Each entry packs two bytes, base in the low one and gate in the high one.
  for (std::size_t v = 0; v < 256; ++v) byte_base_gate[v] = screen_base_gate_table()[levels[v]];

  // Nearest sampling leaves the resampler empty; its branches below do not call
  // resample_source_row.
  const FixedRowResampler xr =
      nearest ? FixedRowResampler{}
              : FixedRowResampler(build_x_span_table_fixed(source_width, dev_w, config_.src_dpi, config_.x_dpi));
  // r counts from the strip's first row, as do the spans in yspans.
  auto resample_source_row = [&](std::uint32_t r, std::uint32_t* dst) {
    xr.resample(strip + static_cast<std::size_t>(r) * source_width, levels.data(), dst);
  };

  const bool d = use_device_domain_choke(channel, edge_plane);
  const bool a = use_adaptive_white_choke(channel, choke);
  if (out != nullptr) out->allocate();

  // The device-domain choke: the caller's context, or one of this call's own
  // from the edge plane; a context of another size leaves the channel as it is.
  ChokeContext own_context;
  const ChokeContext* spread = nullptr;
  if (d) {
    const ChokeContext* c = choke;
    if (c == nullptr) {
      // Passing first_row and sheet_rows places the context on the sheet, so its rows match the
      // device rows of this strip.
      own_context = build_choke_context(edge_plane, source_width, strip_rows, first_row, sheet_rows, nullptr, nullptr,
                                        nullptr);
      c = &own_context;
    }
    // The context must have the strip's device row count, not the sheet's, since it is indexed
    // from 0 within the strip.
    if (context_fits(c, dev_w, rows)) {
      Logger::debug("RipEngine strip ch=", channel, " device-domain choke pre-threshold", " amount_px", "@", "300=",
                    config_.choke_amount_px_at_300, " radius_px_x=", c->radius_px_x, " radius_px_y=",
                    c->radius_px_y);
      spread = c;
    }
  }
  // The adaptive white keep needs no level plane: a kept dot screens as it
  // would without the choke, every other dot is 0.
  const ChokeContext* keep = nullptr;
  if (spread == nullptr && a && context_fits(choke, dev_w, rows)) {
    Logger::debug("RipEngine strip ch=", channel, " adaptive white choke pre-threshold", " amount_px", "@", "300=",
                  config_.choke_amount_px_at_300, " radius_px_x=", choke->radius_px_x, " radius_px_y=",
                  choke->radius_px_y, " min_width_dots=", choke->min_width_dots);
    keep = choke;
  }

  const std::vector<std::uint32_t> cols = strip_column_map(dev_w, source_width);
  const std::vector<std::uint32_t> runs = row_detail::column_runs(cols, source_width);
  // One vertical span per device row of the strip, indexed by i, with source rows relative to the
  // strip.
  const std::vector<FixedSpan> yspans =
      nearest ? std::vector<FixedSpan>{}
              : build_y_span_table_fixed(strip_rows, rows, d0, config_.src_dpi, config_.y_dpi, first_row);
  const std::uint32_t tile_w = static_cast<std::uint32_t>(masks_.tile_w());

  // Worker 0 is the calling thread and uses the caller's scratch rows, every
  // other worker its own rows kept in that scratch.
  const std::uint32_t threads = rip_row_threads(rows, dev_w, config_.performance);
  // Grown before any worker starts, because a resize during the run would invalidate the
  // references the workers hold. Slot 0 stays unused, since worker 0 works in s itself. The vector
  // is not shrunk, so later strips with fewer threads keep the buffers.
  if (s.workers.size() < threads) s.workers.resize(threads);
  auto scratch_of = [&](std::uint32_t worker) -> ProcessScratch& { return worker == 0 ? s : s.workers[worker]; };

  // Screens the rows [first, end) of one worker. The reuse state is local, so each block builds
  // its first row itself and no worker depends on another's progress.
  auto body = [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    ProcessScratch& ws = scratch_of(worker);
    std::vector<float>& row = ws.row;
    std::vector<std::uint32_t>& row_fx = ws.row_fx;
    std::vector<std::uint64_t>& acc = ws.accumulator;
    LevelRowWindow window{ws.source_rows_fx, dev_w};
    std::vector<std::uint8_t> base(dev_w), gate(dev_w), flags(source_width);
    // One row is enough for the sink, because its codes are valid only during the call. With a
    // DropMap the codes are written straight into the map.
    std::vector<std::uint8_t> own_codes(out != nullptr ? 0 : dev_w);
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
        // A span with equal first and last copies one source row. At 300 to 1800 dpi the device
        // rows 0 to 5 all read source row 0, so five of the six can reuse the first one's result.
        // Blended and empty spans get -1.
        key.source_row = ys.span != 0 && ys.first == ys.last ? static_cast<std::int64_t>(ys.first) : -1;
        // The edge override follows the nearest row sr, which need not be the row the span reads,
        // so both belong to the key.
        key.edge_row = edge != nullptr ? sr : -1;
      }
      // Base and gate still hold the previous row's result and are kept when the key is equal. A
      // source row of -1 forces a rebuild, as the key says nothing about the blend.
      if (!have_prev || key.source_row < 0 || !(key == prev)) {
        if (nearest) {
          for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
          quantize_float_row(row.data(), dev_w, base.data(), gate.data());
        } else {
          const FixedSpan& ys = yspans[i];
          const std::uint32_t* lv = row_fx.data();
          if (key.source_row >= 0) {
            window.hold(ys.first, ys.first, resample_source_row);
            // A single source row needs no vertical blending, so lv points into the window and
            // row_fx is left alone. The pointer has to be used before the next hold, which may
            // move the window's rows.
            lv = window.row(ys.first);
          } else if (ys.span == 0) {
            // An empty span reads no source row, so no row data is passed.
            vertical_box_row_fixed(nullptr, dev_w, ys, acc.data(), row_fx.data());
          } else {
            // Brings every row of the span into the window. The window's data starts at
            // window.first, not at strip row 0, so the span has to be shifted to match.
            window.hold(ys.first, ys.last, resample_source_row);
            vertical_box_row_fixed(window.data.data(), dev_w, shifted_span(ys, window.first), acc.data(),
                                   row_fx.data());
          }
          quantize_fixed_row(lv, dev_w, base.data(), gate.data());
          if (edge != nullptr) {
            // Edge override on the folded row: the nearest source byte's level.
            coverage_edge_row(edge, source_width, strip_rows, sr, flags.data());
            row_detail::for_each_flagged_run(flags.data(), source_width, runs,
                                             [&](std::uint32_t sc, std::uint32_t xb, std::uint32_t xe) {
                                               // sc is the source column and [xb, xe) its device
                                               // columns. The packed entry gives the same base and
                                               // gate as quantizing that byte's own level would.
                                               const std::uint16_t bg = byte_base_gate[src[sc]];
                                               std::fill(base.data() + xb, base.data() + xe, static_cast<std::uint8_t>(bg));
                                               std::fill(gate.data() + xb, gate.data() + xe, static_cast<std::uint8_t>(bg >> 8));
                                             });
          }
        }
        // Also set after a blended row, which does no harm: its -1 fails the reuse test by itself.
        prev = key;
        have_prev = true;
      }
      std::uint8_t* codes =
          out != nullptr ? out->bytes.data() + static_cast<std::size_t>(i) * dev_w : own_codes.data();
      // The threshold row is chosen by the sheet row d0 + i, so the dot pattern runs on across
      // strip borders. Using i alone would restart the tile in every strip.
      screen_gated_row(base.data(), gate.data(), masks_.threshold_row(channel, static_cast<std::int32_t>(d0 + i)),
                       tile_w, 0, dev_w, codes);
      // The mask covers this strip only and is therefore indexed by i, without d0. It works on the
      // codes, since base and gate may serve the next row under a different mask row.
      if (keep != nullptr)
        row_detail::apply_keep(keep->white_keep.data() + static_cast<std::size_t>(i) * dev_w, dev_w, codes);
      // Called last, so the sink sees the codes with the keep mask applied.
      if (sink != nullptr) (*sink)(i, codes);
    }
  };
  // Choked rows: each worker builds its rows' levels (and the neighbour rows
  // they reach) into a row window, then samples every dot through the context.
  auto choked_body = [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    ProcessScratch& ws = scratch_of(worker);
    std::vector<std::uint8_t> flags(source_width);
    // Workers have separate row ranges, so their copies into the shared map do not overlap and
    // need no lock.
    const CodeRowSink emit = [&](std::uint32_t i, const std::uint8_t* codes) {
      if (out != nullptr) std::memcpy(out->bytes.data() + static_cast<std::size_t>(i) * dev_w, codes, dev_w);
      if (sink != nullptr) (*sink)(i, codes);
    };
    // The nearest source row of device row i, the same choice that body makes through sr.
    auto source_of = [&](std::uint32_t i) {
      return strip + static_cast<std::size_t>(strip_source_row(d0 + i, total_rows, sheet_rows, first_row, strip_rows)) *
                         source_width;
    };
    if (nearest) {
      // The kernel's level window lives in the worker's own scratch, so it is neither shared
      // between threads nor allocated anew for each strip.
      std::vector<float>& window = ws.device_levels;
      const FloatLevelRowBuilder build = [&](std::uint32_t i, float* row) {
        const std::uint8_t* src = source_of(i);
        for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
      };
      // d0 gives the kernel the sheet position of row 0, which keeps the thresholds aligned
      // between strips. build and emit still receive strip row numbers.
      rip_kernel_screen_rows(first, end, *spread, masks_, channel, static_cast<std::int32_t>(d0), window, build, emit);
      return;
    }
    std::vector<std::uint32_t>& row_fx = ws.row_fx;
    std::vector<std::uint64_t>& acc = ws.accumulator;
    LevelRowWindow source{ws.source_rows_fx, dev_w};
    row_fx.resize(dev_w);
    acc.resize(dev_w);
    // The last level row built, with what it was built from: the device rows
    // of one source row (six at 300 -> 1800 dpi) are copies of it.
    std::vector<std::uint16_t>& last = ws.last_level_row;
    last.resize(dev_w);
    RowKey last_key;
    bool have_last = false;
    // Fills one row of 16-bit levels for the kernel. The steps match those of body, but the result
    // stays as levels, since the choke has to sample them before they are screened.
    const FixedLevelRowBuilder build = [&](std::uint32_t i, std::uint16_t* row) {
      const FixedSpan& ys = yspans[i];
      const std::uint32_t sr = strip_source_row(d0 + i, total_rows, sheet_rows, first_row, strip_rows);
      RowKey key;
      key.source_row = ys.span != 0 && ys.first == ys.last ? static_cast<std::int64_t>(ys.first) : -1;
      key.edge_row = edge != nullptr ? sr : -1;
      // The copy already includes the edge override, so an equal key needs neither resampling nor
      // edge detection. Blended rows are left out by the source_row test.
      if (have_last && key.source_row >= 0 && key == last_key) {
        std::memcpy(row, last.data(), sizeof(std::uint16_t) * dev_w);
        return;
      }
      const std::uint32_t* lv = row_fx.data();
      if (key.source_row >= 0) {
        source.hold(ys.first, ys.first, resample_source_row);
        // As in body, a single source row is read from the window directly, without the vertical
        // box.
        lv = source.row(ys.first);
      } else if (ys.span == 0) {
        vertical_box_row_fixed(nullptr, dev_w, ys, acc.data(), row_fx.data());
      } else {
        source.hold(ys.first, ys.last, resample_source_row);
        vertical_box_row_fixed(source.data.data(), dev_w, shifted_span(ys, source.first), acc.data(), row_fx.data());
      }
      // The kernel works on 16-bit levels, which 8.8 values up to 65280 fit.
      narrow_fixed_levels(lv, dev_w, row);
      if (edge != nullptr) {
        // Edge override: the nearest source byte's own level.
        const std::uint8_t* src = source_of(i);
        coverage_edge_row(edge, source_width, strip_rows, sr, flags.data());
        row_detail::for_each_flagged_run(flags.data(), source_width, runs,
                                         [&](std::uint32_t sc, std::uint32_t xb, std::uint32_t xe) {
                                           // Written after narrowing, so that the byte's exact
                                           // level replaces the blended one. The cast loses
                                           // nothing, as table levels do not exceed 65280.
                                           std::fill(row + xb, row + xe, static_cast<std::uint16_t>(levels[src[sc]]));
                                         });
      }
      // Saved only once the override is in place; otherwise reused rows would miss their coverage
      // edges.
      std::memcpy(last.data(), row, sizeof(std::uint16_t) * dev_w);
      last_key = key;
      have_last = true;
    };
    std::vector<std::uint16_t>& window = ws.device_levels_fx;
    rip_kernel_screen_fixed_rows(first, end, *spread, masks_, channel, static_cast<std::int32_t>(d0), window, build,
                                 emit);
  };
  // Both bodies take the same arguments and the same thread plan. Each worker gets a block of rows
  // and writes only those rows, so the result does not depend on the number of threads.
  if (spread != nullptr)
    parallel_for_row_blocks(rows, threads, choked_body);
  else
    parallel_for_row_blocks(rows, threads, body);
  return rows;
}

// The strip form of process_white_nearest: the same nearest sampling and row reuse, split among
// row workers. The arguments are not checked here; screen_strip does that before handing over, and
// n must not be 0 for the row clamp to hold.
std::uint32_t RipEngine::strip_white_nearest(const std::uint8_t* strip, std::uint32_t w, std::uint32_t n,
                                             std::uint32_t r0, std::uint32_t sheet_rows, std::int32_t channel,
                                             const ChokeContext* choke, DropMap* out,
                                             const StripRowSink* sink) const {
  const std::uint32_t dev_w = device_size(w, config_.src_dpi, config_.x_dpi);
  const std::uint32_t total_rows = device_size(sheet_rows, config_.src_dpi, config_.y_dpi);
  const std::pair<std::uint32_t, std::uint32_t> device_rows =
      strip_device_rows(r0, n, sheet_rows, config_.src_dpi, config_.y_dpi);
  const std::uint32_t d0 = device_rows.first, d1 = device_rows.second;  // captured: see screen_strip
  if (out != nullptr) {
    out->width = dev_w;
    out->height = d1 - d0;
  }
  // As in screen_strip, the map has its size by now, but an empty strip allocates nothing.
  if (d0 == d1) return 0;
  if (out != nullptr) out->allocate();
  const std::uint32_t rows = d1 - d0;
  // Tested against the strip's device rows, because the mask is read by strip row below. A context
  // of another size leaves the white unchoked.
  const bool keep = use_adaptive_white_choke(channel, choke) && context_fits(choke, dev_w, rows);
  const std::vector<std::uint32_t> cols = strip_column_map(dev_w, w);
  const std::vector<float>& table = lut(channel);
  const std::uint32_t tile_w = static_cast<std::uint32_t>(masks_.tile_w());
  // The same plan that rip_row_threads returns, written out.
  const std::uint32_t threads =
      plan_strip_row_threads(rows, dev_w, hardware_thread_count(), read_rip_parallel_env(), config_.performance);
  parallel_for_row_blocks(rows, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
    // No scratch reaches this path, so each worker allocates its rows once per block and reuses
    // them for all rows in it.
    std::vector<float> row(dev_w);
    std::vector<std::uint8_t> base(dev_w), gate(dev_w);
    std::vector<std::uint8_t> own_codes(out != nullptr ? 0 : dev_w);
    // Starts at -1 in every block, so a worker builds its first row even if the previous block
    // ended on the same source row.
    std::int64_t prev = -1;
    for (std::uint32_t i = first; i < end; ++i) {
      const std::uint32_t sr = strip_source_row(d0 + i, total_rows, sheet_rows, r0, n);
      // At 300 to 1800 dpi about six device rows share a source row, and only the first of them
      // pays for lookup and quantizing.
      if (static_cast<std::int64_t>(sr) != prev) {
        const std::uint8_t* src = strip + static_cast<std::size_t>(sr) * w;
        for (std::uint32_t x = 0; x < dev_w; ++x) row[x] = std::clamp(table[src[cols[x]]], 0.0f, 255.0f);
        quantize_float_row(row.data(), dev_w, base.data(), gate.data());
        prev = sr;
      }
      std::uint8_t* codes =
          out != nullptr ? out->bytes.data() + static_cast<std::size_t>(i) * dev_w : own_codes.data();
      // Thresholds go by sheet row, so hard white also continues its pattern from strip to strip.
      screen_gated_row(base.data(), gate.data(), masks_.threshold_row(channel, static_cast<std::int32_t>(d0 + i)),
                       tile_w, 0, dev_w, codes);
      // The keep mask comes before the sink, which therefore receives final codes.
      if (keep) row_detail::apply_keep(choke->white_keep.data() + static_cast<std::size_t>(i) * dev_w, dev_w, codes);
      if (sink != nullptr) (*sink)(i, codes);
    }
  });
  return rows;
}

}  // namespace qor
