/*
 * Renders rows of an image item into a strip's planes. For each row, sample_item_row blends source
 * pixels and coverage, convert_item_row turns the sampled run into output colour, and
 * item_plane_values scales each written dot and sorts it into plane order; they must run in that
 * order, as each reads what the earlier ones left in the RowBuffers. compose_row_chunk drives
 * these steps for a range of rows, and run_row_chunks splits large items over threads, whose
 * chunks write different strip rows with their own buffers and transforms.
 */
#include "rip/compose/row_chunk.h"

#include "core/signal_stack.h"
#include "platform/usable_cores.h"
#include "rip/compose/compose_env.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

namespace qor::compose_detail {
namespace {

// One half in the fixed point of the tap sums. The four weights total 2^32, so adding this before
// the shift by 32 rounds to nearest: four taps of 200 give 200 again.
constexpr std::uint64_t kHalf = 1ull << 31;

// Source reference of mapped position (x, y): a pixel index, -1 outside the
// mapping (reads 0), or -2 outside the low-memory band (channels 0, coverage 255).
inline std::int64_t source_pos(const ChunkInputs& in, std::uint32_t x, std::uint32_t y) {
  const ChunkSource& s = in.source;
  if (s.form == SourceForm::image) {
    if (!in.mapping.rotated) {
      const std::uint64_t sx = static_cast<std::uint64_t>(x) + in.crop.x0;
      const std::uint64_t sy = static_cast<std::uint64_t>(y) + in.crop.y0;
      if (sx >= s.width || sy >= s.height) return -1;
      return static_cast<std::int64_t>(sy * s.width + sx);
    }
    return mapped_source_index(in.mapping, in.crop, s.width, s.height, x, y);
  }
  // In the band form a position outside the mapping also gives -2, and so full coverage, not -1.
  if (x >= in.mapping.width || y >= in.mapping.height) return -2;
  const std::uint64_t sx = static_cast<std::uint64_t>(x) + in.crop.x0;
  const std::uint64_t sy = static_cast<std::uint64_t>(y) + in.crop.y0;
  if (sx >= s.width || sy < s.band_first || sy > s.band_last) return -2;
  return static_cast<std::int64_t>((sy - s.band_first) * s.width + sx);
}

inline std::uint8_t channel_at(const ChunkInputs& in, std::int64_t pos, int channel) {
  if (pos < 0 || channel < 0) return 0;
  return in.source.pixels[static_cast<std::size_t>(pos) * in.source.channels + static_cast<std::size_t>(channel)];
}

inline std::uint8_t coverage_at(const ChunkInputs& in, std::int64_t pos) {
  if (pos == -1) return 0;
  if (pos < 0) return 255;
  // Pixels past the end of the coverage array count as fully covered, so an empty array means full
  // coverage everywhere inside the image.
  if (static_cast<std::size_t>(pos) >= in.source.coverage_size) return 255;
  return in.source.coverage[pos];
}

struct Taps {
  std::int64_t pos[4];
  std::uint64_t w[4];
  std::int64_t nearest;
};

inline std::uint8_t smooth4(const ChunkInputs& in, const Taps& t, int channel) {
  std::uint64_t sum = kHalf;
  for (int k = 0; k < 4; ++k) sum += t.w[k] * channel_at(in, t.pos[k], channel);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(sum >> 32, 255));
}

inline std::uint8_t sample_channel(const ChunkInputs& in, const Taps& t, int channel) {
  if (in.hard) return channel_at(in, t.nearest, channel);
  return smooth4(in, t, channel);
}

inline std::uint8_t sample_rgb_channel(const ChunkInputs& in, const Taps& t, int channel) {
  if (in.alpha_present && !in.hard) {
    std::uint8_t values[4];
    std::uint8_t alphas[4];
    for (int k = 0; k < 4; ++k) {
      values[k] = channel_at(in, t.pos[k], channel);
      alphas[k] = channel_at(in, t.pos[k], in.alpha_index);
    }
    return alpha_weighted_average4(values, alphas, t.w, in.linear_light);
  }
  if (in.linear_light) {
    std::uint8_t values[4];
    for (int k = 0; k < 4; ++k) values[k] = channel_at(in, t.pos[k], channel);
    return linear_light_average4(values, t.w);
  }
  return sample_channel(in, t, channel);
}

// Rounds to nearest: 200 at coverage 128 is (25600 + 127) / 255, which gives 100; coverage 255
// returns the value unchanged.
inline std::uint8_t scale_by(std::uint32_t value, std::uint32_t n) {
  return static_cast<std::uint8_t>((value * n + 127) / 255);
}

}  // namespace

// Must run before the first row. The strides chosen here have to match those in sample_item_row
// and item_plane_values. CMYK without a transform gets no output buffer, because its sampled
// colour is used as it is.
void size_row_buffers(const ChunkInputs& in, RowBuffers& b) {
  const std::size_t w = in.item_width;
  b.colour_coverage.assign(w, 0);
  b.white_coverage.assign(w, 0);
  b.written.assign(w, 0);
  b.extra.assign(in.extras_present ? w * in.codes.size() : 0, 0);
  b.colour.assign(w * (in.rgb_mode ? 3 : 4), 0);
  const bool transform = in.rgb_mode ? in.rgb_transform : in.cmyk_transform;
  const std::size_t out_stride = transform ? in.transform_output_count : 4;
  b.output.assign(in.rgb_mode || in.cmyk_transform ? w * out_stride : 0, 0);
  b.values.assign(in.codes.size(), 0);
}

// Samples item row c for columns [vb, ve) and returns the span from the first to just past the
// last written dot. Colour is stored at full strength beside its coverage, so that the transform
// sees the unscaled colour and item_plane_values scales the result. Sampled spot values do not
// pass through the transform and are scaled here.
RowSpan sample_item_row(const ChunkInputs& in, std::uint32_t c, std::uint32_t vb, std::uint32_t ve,
                        RowBuffers& b) {
  RowSpan span;
  if (vb >= ve) return span;
  const std::size_t positions = in.codes.size();
  // The buffers serve row after row, so the part in use is cleared first; a skipped dot would
  // otherwise keep the last row's flag and colour.
  std::fill(b.colour_coverage.begin() + vb, b.colour_coverage.begin() + ve, 0);
  std::fill(b.white_coverage.begin() + vb, b.white_coverage.begin() + ve, 0);
  std::fill(b.written.begin() + vb, b.written.begin() + ve, 0);
  const std::size_t colour_stride = in.rgb_mode ? 3 : 4;
  std::fill(b.colour.begin() + vb * colour_stride, b.colour.begin() + ve * colour_stride, 0);
  if (!b.extra.empty()) std::fill(b.extra.begin() + vb * positions, b.extra.begin() + ve * positions, 0);

  const std::uint32_t hs = in.mapping.height;
  const LinearTaps vt = linear_source_taps(c, in.item_height, hs);
  const std::uint64_t fy = fixed_fraction(vt.frac);
  const std::uint32_t yn = vt.frac < 0.5f ? vt.i0 : vt.i1;
  BoxRange row_box;
  if (in.coverage_box) row_box = box_source_range(c, in.item_height, hs);

  std::uint32_t lo = ve;
  std::uint32_t hi = vb;
  for (std::uint32_t v = vb; v < ve; ++v) {
    const LinearTaps& ct = in.column_taps[v];
    const std::uint64_t fx = fixed_fraction(ct.frac);
    Taps t;
    // The weights total 65536 * 65536 = 2^32 whatever the fractions. With fx 16384 and fy 32768
    // they are 1610612736, 536870912, 1610612736 and 536870912.
    t.w[0] = (65536 - fx) * (65536 - fy);
    t.w[1] = fx * (65536 - fy);
    t.w[2] = (65536 - fx) * fy;
    t.w[3] = fx * fy;
    t.pos[0] = source_pos(in, ct.i0, vt.i0);
    t.pos[1] = source_pos(in, ct.i1, vt.i0);
    t.pos[2] = source_pos(in, ct.i0, vt.i1);
    t.pos[3] = source_pos(in, ct.i1, vt.i1);
    t.nearest = source_pos(in, ct.frac < 0.5f ? ct.i0 : ct.i1, yn);

    std::uint32_t edge = 255;
    // A rotated image can leave parts of its box empty. The weight of the taps that hit the image
    // becomes a soft edge: if half of it falls outside, edge is 128, and with none inside the dot
    // is skipped.
    if (in.mapping.rotated) {
      std::uint64_t sum = kHalf;
      for (int k = 0; k < 4; ++k) {
        if (t.pos[k] >= 0) sum += t.w[k] * 255;
      }
      edge = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum >> 32, 255));
      if (edge == 0) continue;
    }

    std::uint32_t l = 0;
    // Averages the coverage of the source pixels under the dot, rounded to nearest: values 255,
    // 255, 255 and 0 sum to 765 and give 767 / 4 = 191.
    if (in.coverage_box) {
      const BoxRange& cb = in.column_boxes[v];
      std::uint64_t sum = 0;
      std::uint64_t count = 0;
      for (std::uint32_t yy = row_box.first; yy < row_box.end; ++yy) {
        for (std::uint32_t xx = cb.first; xx < cb.end; ++xx) {
          sum += coverage_at(in, source_pos(in, xx, yy));
          ++count;
        }
      }
      l = count ? static_cast<std::uint32_t>((sum + count / 2) / count) : 0;
    } else if (in.coverage_nearest) {
      l = coverage_at(in, t.nearest);
    } else {
      std::uint64_t sum = kHalf;
      for (int k = 0; k < 4; ++k) sum += t.w[k] * coverage_at(in, t.pos[k]);
      l = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum >> 32, 255));
    }

    // n is the strength of the colour, l that of white. Without alpha the colour is full, unless
    // rgb_with_white ties it to l; with alpha it follows the blended alpha, or l when there is no
    // white and coverage comes from the nearest pixel.
    std::uint32_t n = 255;
    if (!in.alpha_present) {
      n = in.rgb_with_white ? l : 255;
    } else if (!in.white_present && in.coverage_nearest) {
      n = l;
    } else {
      n = smooth4(in, t, in.alpha_index);  // alpha blends in gamma space whatever the colour mode
    }
    if (in.mapping.rotated && edge != 255) n = (n * edge + 127) / 255;
    // A dot without strength stays unwritten, so the strip keeps what it already holds there.
    if (n == 0) continue;

    b.written[v] = 1;
    b.colour_coverage[v] = static_cast<std::uint8_t>(n);
    b.white_coverage[v] = static_cast<std::uint8_t>(l);
    lo = std::min(lo, v);
    hi = v + 1;

    if (in.extras_present) {
      for (std::size_t p = 0; p < positions; ++p) {
        if (!is_spot_or_fluorescent_channel_code(in.codes[p])) continue;
        const std::uint8_t value = sample_channel(in, t, in.spot_source[p]);
        b.extra[v * positions + p] = n == 255 ? value : scale_by(value, n);
      }
    }
    if (in.rgb_mode) {
      std::uint8_t* rgb = &b.colour[static_cast<std::size_t>(v) * 3];
      bool uniform_alpha = false;
      if (in.alpha_present && !in.hard) {
        // Four equal (non-zero) alphas cancel out of the alpha-weighted mean,
        // which then equals the plain four-tap mean exactly.
        const std::uint8_t a0 = channel_at(in, t.pos[0], in.alpha_index);
        uniform_alpha = a0 != 0 && channel_at(in, t.pos[1], in.alpha_index) == a0 &&
                        channel_at(in, t.pos[2], in.alpha_index) == a0 &&
                        channel_at(in, t.pos[3], in.alpha_index) == a0;
      }
      if (uniform_alpha) {
        for (int ch = 0; ch < 3; ++ch) {
          if (in.linear_light) {
            std::uint8_t values[4];
            for (int k = 0; k < 4; ++k) values[k] = channel_at(in, t.pos[k], in.color_index[ch]);
            rgb[ch] = linear_light_average4(values, t.w);
          } else {
            rgb[ch] = smooth4(in, t, in.color_index[ch]);
          }
        }
      } else {
        for (int ch = 0; ch < 3; ++ch) rgb[ch] = sample_rgb_channel(in, t, in.color_index[ch]);
      }
    } else {
      std::uint8_t* cmyk = &b.colour[static_cast<std::size_t>(v) * 4];
      for (int ch = 0; ch < 4; ++ch) cmyk[ch] = sample_channel(in, t, in.color_index[ch]);
    }
  }
  if (lo >= hi) return span;
  span.lo = lo;
  span.hi = hi;
  span.solid = std::all_of(b.written.begin() + lo, b.written.begin() + hi, [](std::uint8_t w) { return w != 0; });
  return span;
}

// Converts the span in one call, gaps included; their colour was cleared and their result is not
// used, as the callers check written. Returns nanoseconds, or 0 when not timed or when CMYK goes
// through unconverted.
std::int64_t convert_item_row(StripCompositor& comp, const ChunkInputs& in, ItemIccTransforms* slot,
                              const RowSpan& span, RowBuffers& b, bool timed) {
  if (span.lo >= span.hi) return 0;
  const std::uint32_t n = span.hi - span.lo;
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const std::size_t oc = in.transform_output_count;
  if (in.rgb_mode && in.rgb_transform) {
    comp.convert_rgb_run(slot, &b.colour[span.lo * 3], &b.output[span.lo * oc], n);
  } else if (in.rgb_mode) {
    rgb_to_cmyk_simple(&b.colour[span.lo * 3], &b.output[span.lo * 4], n);
  } else if (in.cmyk_transform) {
    comp.convert_cmyk_run(slot, &b.colour[span.lo * 4], &b.output[span.lo * oc], n);
  } else {
    return 0;
  }
  if (!timed) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// Fills b.values, one value per output position, for a single written dot. The row has to be
// converted first, except for CMYK without a transform, which is read straight from the sampled
// colour.
void item_plane_values(const ChunkInputs& in, RowBuffers& b, std::uint32_t v) {
  const bool transform = in.rgb_mode ? in.rgb_transform : in.cmyk_transform;
  const std::size_t stride = transform ? in.transform_output_count : 4;
  const std::uint8_t* o = (in.rgb_mode || in.cmyk_transform) ? &b.output[v * stride] : &b.colour[v * 4];
  const std::uint32_t n = b.colour_coverage[v];
  const std::uint32_t l = b.white_coverage[v];
  std::uint8_t cmyk[4];
  for (int i = 0; i < 4; ++i) cmyk[i] = n != 255 ? scale_by(o[i], n) : o[i];
  const std::uint8_t w =
      (in.white_present && in.alpha_present && n != 255) ? scale_by(l, n) : static_cast<std::uint8_t>(l);
  const std::size_t positions = in.codes.size();
  std::uint8_t* values = b.values.data();
  for (std::size_t p = 0; p < positions; ++p) {
    switch (in.codes[p]) {
      case OutputChannelCode::C: values[p] = cmyk[0]; break;
      case OutputChannelCode::M: values[p] = cmyk[1]; break;
      case OutputChannelCode::Y: values[p] = cmyk[2]; break;
      case OutputChannelCode::K: values[p] = cmyk[3]; break;
      case OutputChannelCode::W: values[p] = w; break;
      default:
        values[p] = (in.extras_present && is_spot_or_fluorescent_channel_code(in.codes[p]))
                        ? b.extra[static_cast<std::size_t>(v) * positions + p]
                        : 0;
        break;
    }
  }
  // Runs after the switch because a mapped transform output replaces the value set there. With
  // icc_map[5] = 6, output 5 goes to position 6; entries that are negative or too large are
  // skipped.
  if (transform && in.extras_present && in.icc_extras_mapped) {
    for (std::uint32_t i = 4; i < in.transform_output_count && i < in.icc_map.size(); ++i) {
      const int p = in.icc_map[i];
      if (p < 0 || static_cast<std::size_t>(p) >= positions) continue;
      values[p] = n != 255 ? scale_by(o[i], n) : o[i];
    }
  }
}

std::int64_t init_slot_transforms(StripCompositor& comp, const ChunkInputs& in, ItemIccTransforms* slot) {
  if (!in.rgb_transform && !in.cmyk_transform) return 0;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const bool ok = in.rgb_transform ? comp.init_rgb_to_cmyk_transform(slot, &error)
                                   : comp.init_cmyk_to_cmyk_transform(slot, &error);
  const std::int64_t ns =
      in.profiling
          ? std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()
          : 0;
  if (!ok) comp.fail_closed_icc_error(error);
  return ns;
}

// Renders item rows [first_row, end_row). A chunk_slot is initialised here; a caller_slot is used
// as it was handed in, and only when there is no chunk_slot.
ComposeRowChunkStats compose_row_chunk(StripCompositor& comp, const ChunkInputs& in, ComposedStrip& strip,
                                       std::uint32_t first_row, std::uint32_t end_row,
                                       ItemIccTransforms* chunk_slot, ItemIccTransforms* caller_slot) {
  ComposeRowChunkStats stats;
  ItemIccTransforms* slot = chunk_slot ? chunk_slot : caller_slot;
  if (chunk_slot) stats.icc_init_ns += init_slot_transforms(comp, in, chunk_slot);
  RowBuffers b;
  size_row_buffers(in, b);

  const std::int64_t w = in.item_width;
  const std::int64_t left = in.item_left;
  const std::int64_t sw = strip.width;
  // Item columns that fall on the strip: with left -30, an item 100 wide and a strip 50 wide, vb
  // is 30 and ve is 80. An item wholly to one side gives an empty range.
  const std::int64_t vb = std::clamp<std::int64_t>(-left, 0, w);
  const std::int64_t ve = std::clamp<std::int64_t>(sw - left, 0, w);
  if (vb >= ve) return stats;
  const std::int64_t s0 = strip.y0;
  const std::int64_t s1 = s0 + strip.height;
  const bool timed = in.profiling && (in.rgb_mode || in.cmyk_transform);
  const std::size_t positions = std::min<std::size_t>(in.codes.size(), strip.planes.size());
  const std::uint8_t mask_value = in.white_present ? 255 : 0;
  std::vector<std::uint8_t*> rows(positions);

  for (std::uint32_t c = first_row; c < end_row; ++c) {
    const std::int64_t s = in.item_top + c;
    if (s < s0 || s >= s1) continue;
    const RowSpan span =
        sample_item_row(in, c, static_cast<std::uint32_t>(vb), static_cast<std::uint32_t>(ve), b);
    if (span.lo >= span.hi) continue;
    stats.color_convert_ns += convert_item_row(comp, in, slot, span, b, timed);

    const std::size_t r = static_cast<std::size_t>(s - s0);
    // A plane or mask must reach to the end of row r to be written; a shorter one is skipped for
    // this row.
    const std::size_t need = (r + 1) * strip.width;
    for (std::size_t p = 0; p < positions; ++p) {
      rows[p] = strip.planes[p].size() >= need ? strip.planes[p].data() + r * strip.width : nullptr;
    }
    std::uint8_t* mask = strip.white_source_mask.size() >= need ? strip.white_source_mask.data() + r * strip.width
                                                                  : nullptr;
    for (std::uint32_t v = span.lo; v < span.hi; ++v) {
      if (!b.written[v]) continue;
      item_plane_values(in, b, v);
      const std::size_t x = static_cast<std::size_t>(left + v);
      for (std::size_t p = 0; p < positions; ++p) {
        if (rows[p]) rows[p][x] = b.values[p];
      }
      if (mask) mask[x] = mask_value;
      if (in.profiling) ++stats.pixels_written;
    }
  }
  return stats;
}

// Returns 1 for no split, else 2 to 16 chunks. A thread count of 0 means half the usable cores,
// held between 2 and 8: 12 cores give 6. Automatic mode also asks for 2097152 dots, so 1024 rows
// of 2048 can be split and 1000 rows of 2000 are not.
std::uint32_t plan_row_chunk_count(std::uint32_t rows, std::uint32_t item_width) {
  if (rows < 128 || item_width == 0) return 1;
  const ParallelComposeMode mode = read_parallel_compose_items_mode();
  if (mode == ParallelComposeMode::disable) return 1;
  std::uint32_t t = read_compose_threads();
  if (t == 0) {
    const unsigned hw = usable_core_count();
    t = hw ? hw / 2 : 1;
    t = std::clamp<std::uint32_t>(t, 2, 8);
  }
  if (mode == ParallelComposeMode::automatic && static_cast<std::uint64_t>(rows) * item_width < (1ull << 21)) {
    return 1;
  }
  const std::uint32_t k = std::min({t, 16u, rows});
  return k < 2 ? 1 : k;
}

// The remainder goes one row each to the first chunks: 10 rows in 4 chunks give 3, 3, 2 and 2.
std::vector<std::uint32_t> split_rows(std::uint32_t rows, std::uint32_t chunks) {
  std::vector<std::uint32_t> out;
  if (chunks == 0) return out;
  const std::uint32_t base = rows / chunks;
  const std::uint32_t rem = rows % chunks;
  for (std::uint32_t j = 0; j < chunks; ++j) out.push_back(base + (j < rem ? 1 : 0));
  return out;
}

}  // namespace qor::compose_detail

namespace qor {

// The rows stay on this thread when one chunk is enough or when the caller passes a slot, which is
// then the one set of transforms used.
ComposeRowChunkStats StripCompositor::run_row_chunks(const compose_detail::ChunkInputs& in, ComposedStrip& strip,
                                                     std::uint32_t r0, std::uint32_t r1, ItemIccTransforms* slot) {
  const std::uint32_t n = r1 > r0 ? r1 - r0 : 0;
  const std::uint32_t k = compose_detail::plan_row_chunk_count(n, in.item_width);
  if (k < 2 || slot != nullptr) return compose_detail::compose_row_chunk(*this, in, strip, r0, r1, nullptr, slot);

  // Held until the started tasks have ended, because they use the slots of the shared pool. The
  // pool is grown before the first task starts and keeps its slots for later runs.
  std::lock_guard<std::mutex> pool_lock(chunk_pool_mutex_);
  while (chunk_slots_.size() < k) chunk_slots_.push_back(std::make_unique<ItemIccTransforms>());
  const std::vector<std::uint32_t> rows = compose_detail::split_rows(n, k);
  std::vector<std::future<ComposeRowChunkStats>> tasks;
  tasks.reserve(k);
  std::uint32_t first = r0;
  std::exception_ptr failure;
  for (std::uint32_t j = 0; j < k; ++j) {
    const std::uint32_t end = first + rows[j];
    ItemIccTransforms* chunk_slot = chunk_slots_[j].get();
    try {
      // The captured references stay valid because this function waits for each started task
      // before it returns. Tasks write different strip rows, so the strip needs no lock.
      tasks.push_back(std::async(std::launch::async, [this, &in, &strip, first, end, chunk_slot] {
        ensure_alternate_signal_stack();
        return compose_detail::compose_row_chunk(*this, in, strip, first, end, chunk_slot, nullptr);
      }));
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    first = end;
  }
  ComposeRowChunkStats total;
  // get also waits, so the loop goes on after a failure; the first exception kept is rethrown once
  // no task is running.
  for (auto& task : tasks) {
    try {
      const ComposeRowChunkStats s = task.get();
      total.pixels_written += s.pixels_written;
      total.color_convert_ns += s.color_convert_ns;
      total.icc_init_ns += s.icc_init_ns;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return total;
}

}  // namespace qor
