#include "rip/screening/choke_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rip/screening/mask_cache.h"
#include "rip/screening/screen_kernels.h"
#include "rip/screening/screen_rule.h"
#include "rip/screening/simd.h"

namespace qor {

namespace {

// Rows [first_row, first_row + count) of the plane, in a buffer that holds
// `capacity` rows; rows are built in increasing order and each only once
// while the window slides forward. Rows past what the rows before `end`
// reach are not built: a caller screening a block of rows builds no more
// than its block needs.
template <class Level>
class RowWindow {
 public:
  RowWindow(std::vector<Level>& buffer, std::uint32_t width, std::uint32_t rows, ChokeRowReach reach,
            std::uint32_t end)
      : buffer_(buffer),
        width_(width),
        rows_(static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, std::uint64_t{end} + reach.below))),
        reach_(reach) {
    // Rebuild-free sliding: a block of rows past the reach is built at once,
    // so the kept rows move down only once per block.
    capacity_ = std::min<std::uint32_t>(rows, reach.above + reach.below + 1 + kBlock);
    buffer_.resize(static_cast<std::size_t>(capacity_) * width_);
  }

  template <class Build>
  void hold_for(std::uint32_t row, const Build& build) {
    const std::uint32_t lo = row > reach_.above ? row - reach_.above : 0;
    const std::uint32_t hi = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_, std::uint64_t{row} + reach_.below + 1));
    if (lo >= first_ && hi <= first_ + count_) return;
    if (lo >= first_ && lo < first_ + count_) {
      const std::uint32_t drop = lo - first_;
      std::memmove(buffer_.data(), buffer_.data() + static_cast<std::size_t>(drop) * width_,
                   sizeof(Level) * static_cast<std::size_t>(count_ - drop) * width_);
      count_ -= drop;
    } else {
      count_ = 0;
    }
    first_ = lo;
    const std::uint32_t until = std::min<std::uint32_t>(rows_, first_ + capacity_);
    for (; first_ + count_ < until; ++count_)
      build(first_ + count_, buffer_.data() + static_cast<std::size_t>(count_) * width_);
  }

  const Level* data() const { return buffer_.data(); }
  std::uint32_t first_row() const { return first_; }

 private:
  static constexpr std::uint32_t kBlock = 32;
  std::vector<Level>& buffer_;
  std::uint32_t width_, rows_;
  ChokeRowReach reach_;
  std::uint32_t capacity_ = 0;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

// Whether any of 16 dots may screen otherwise than from its own level: one
// past full, or one inside the reach that is neither full, solid nor white
// source. A false answer is exact; a true one is checked dot by dot.
bool block_may_change(const std::uint16_t* level, const std::uint8_t* reach, const std::uint8_t* core,
                      const std::uint8_t* white) {
  constexpr auto full = static_cast<std::uint16_t>(kFixedLevelMax);
  v8u16 lo, hi;
  vector_load(lo, level);
  vector_load(hi, level + 8);
  if (vector_any((lo > full) | (hi > full))) return true;
  v16u8 open = narrow_lane_masks(lo != full, hi != full), bytes;
  vector_load(bytes, reach);
  open &= reinterpret_cast<v16u8>(bytes != 0);
  vector_load(bytes, core);
  open &= reinterpret_cast<v16u8>(bytes != 255);
  if (white != nullptr) {
    vector_load(bytes, white);
    open &= reinterpret_cast<v16u8>(bytes == 0);
  }
  return vector_any(open);
}

// The adaptive choke keeps the own level of every occupied dot, clears the
// dots outside its spread mask and gives each other spread dot (the halo)
// the decision of its seed. Over 16 dots whose codes were screened from their
// own levels: clears those outside the spread mask, and tells whether one of
// them needs its own sample (a halo dot, or a level past full).
bool adaptive_block_settle(const std::uint8_t* dot_class, const std::uint16_t* level, std::uint8_t* codes) {
  v16u8 bits, out;
  vector_load(bits, dot_class);
  vector_load(out, codes);
  const auto spread = reinterpret_cast<v16u8>((bits & kDotSpread) != 0);
  const auto occupied = reinterpret_cast<v16u8>((bits & kDotOccupied) != 0);
  out &= spread;
  vector_store(codes, out);
  v8u16 lo, hi;
  vector_load(lo, level);
  vector_load(hi, level + 8);
  constexpr auto full = static_cast<std::uint16_t>(kFixedLevelMax);
  const auto past = reinterpret_cast<v16u8>((lo > full) | (hi > full));
  return vector_any((spread & ~occupied) | past);
}

// The base and gate rows of the last level row folded, with that row, so a
// repeated row is compared instead of folded again.
struct FoldedLevelRow {
  std::vector<std::uint16_t> levels;
  std::vector<std::uint8_t> base, gate;
  std::uint32_t begin = 0, end = 0;

  explicit FoldedLevelRow(std::uint32_t width) : levels(width), base(width), gate(width) {}

  void fold(const std::uint16_t* level, std::uint32_t xb, std::uint32_t xe, const std::uint16_t* base_gate) {
    if (xb >= xe) return;
    if (xb >= begin && xe <= end &&
        std::memcmp(levels.data() + xb, level + xb, sizeof(std::uint16_t) * (xe - xb)) == 0)
      return;
    for (std::uint32_t x = xb; x < xe; ++x) {
      const std::uint16_t e = base_gate[std::min<std::uint32_t>(level[x], kFixedLevelMax)];
      base[x] = static_cast<std::uint8_t>(e);
      gate[x] = static_cast<std::uint8_t>(e >> 8);
    }
    std::memcpy(levels.data() + xb, level + xb, sizeof(std::uint16_t) * (xe - xb));
    begin = xb;
    end = xe;
  }
};

}  // namespace

ChokeRowReach choke_row_reach(const ChokeContext& c) {
  ChokeRowReach r;
  r.above = static_cast<std::uint32_t>(std::max(0, -c.offset_min_dy));
  r.below = static_cast<std::uint32_t>(std::max(0, c.offset_max_dy));
  if (c.adaptive) {
    // A spread dot copies its seed, which lies within the radius.
    const auto radius = static_cast<std::uint32_t>(std::ceil(std::max(0.0f, c.radius_px_y))) + 1;
    r.above = std::max(r.above, radius);
    r.below = std::max(r.below, radius);
  }
  return r;
}

void rip_kernel_screen_fixed_rows(std::uint32_t first, std::uint32_t end, const ChokeContext& choke,
                                  const MaskCache& masks, std::int32_t mask, std::int32_t row_offset,
                                  std::vector<std::uint16_t>& window, const FixedLevelRowBuilder& build,
                                  const CodeRowSink& emit) {
  const std::uint32_t w = choke.width, h = choke.height;
  RowWindow<std::uint16_t> rows(window, w, h, choke_row_reach(choke), end);
  std::vector<std::uint8_t> codes(w);
  std::uint32_t written_b = 0, written_e = w;
  // Most dots of a production choke keep their own level: those outside the
  // reach, solid ones and full ones. They are screened here from the planes'
  // rows; only the others look at their neighbours.
  const std::size_t n = std::size_t{w} * h;
  const bool direct = !choke.adaptive && choke.spread_reach.size() >= n && choke.core_level.size() >= n &&
                      (choke.white_source.empty() || choke.white_source.size() >= n) && masks.tile_w() > 0;
  // The adaptive choke changes only the dots outside its spread mask and
  // its halo; the others are screened from the planes' rows too.
  const bool adaptive_direct = choke.adaptive && choke.dot_class.size() >= n && masks.tile_w() > 0;
  const std::uint16_t* base_gate = screen_base_gate_table();
  const auto tile_w = static_cast<std::uint32_t>(std::max(0, masks.tile_w()));
  FoldedLevelRow folded(direct || adaptive_direct ? w : 0);
  for (std::uint32_t y = first; y < end; ++y) {
    rows.hold_for(y, build);
    const FixedLevelWindow view{rows.data(), rows.first_row()};
    const std::uint8_t* thresholds = masks.threshold_row(mask, row_offset + static_cast<std::int32_t>(y));
    const auto [xb, xe] = choke_row_extent(choke, y);
    // Codes outside the last row's extent are still 0.
    std::fill(codes.begin() + written_b, codes.begin() + std::max(written_b, std::min(xb, written_e)), 0);
    std::fill(codes.begin() + std::min(written_e, std::max(xe, written_b)), codes.begin() + written_e, 0);
    written_b = xb;
    written_e = xe;
    if (direct && thresholds != nullptr) {
      std::uint8_t* out = codes.data();
      const std::size_t row = std::size_t{y} * w;
      const std::uint16_t* level = view.rows + (row - std::size_t{view.first_row} * w);
      const std::uint8_t* reach = choke.spread_reach.data() + row;
      const std::uint8_t* core = choke.core_level.data() + row;
      const std::uint8_t* white = choke.white_source.empty() ? nullptr : choke.white_source.data() + row;
      // Every dot screened as if it kept its level, a vector compare per 16
      // dots; the levels are folded once for the device rows that repeat
      // them (several per source row).
      folded.fold(level, xb, xe, base_gate);
      screen_gated_row(folded.base.data(), folded.gate.data(), thresholds, tile_w, xb, xe, out);
      // Then the dots that do not keep it: a level past full, or inside the
      // reach, not full, not solid and not white source.
      const auto own_threshold = [&](std::uint32_t x) { return thresholds[x % tile_w]; };
      const auto redo = [&](std::uint32_t x) {
        const std::uint32_t m = level[x];
        if (m > kFixedLevelMax) {
          out[x] = screen_level_fixed(m, own_threshold(x));
          return;
        }
        if (reach[x] == 0 || m == kFixedLevelMax || core[x] == 255 || (white != nullptr && white[x] != 0)) return;
        const ChokeSampleFixed s = choke_sample_fixed(view, masks, mask, thresholds, w, h, row_offset, x, y, choke);
        out[x] = s.level == 0 ? 0 : screen_level_fixed(s.level, s.threshold);
      };
      std::uint32_t x = xb;
      for (; x + 16 <= xe; x += 16) {
        if (!block_may_change(level + x, reach + x, core + x, white != nullptr ? white + x : nullptr)) continue;
        for (std::uint32_t i = x; i < x + 16; ++i) redo(i);
      }
      for (; x < xe; ++x) redo(x);
    } else if (adaptive_direct && thresholds != nullptr) {
      std::uint8_t* out = codes.data();
      const std::size_t row = std::size_t{y} * w;
      const std::uint16_t* level = view.rows + (row - std::size_t{view.first_row} * w);
      const std::uint8_t* dot_class = choke.dot_class.data() + row;
      folded.fold(level, xb, xe, base_gate);
      screen_gated_row(folded.base.data(), folded.gate.data(), thresholds, tile_w, xb, xe, out);
      const auto redo = [&](std::uint32_t x) {
        const std::uint8_t bits = dot_class[x];
        if ((bits & kDotSpread) == 0) {
          out[x] = 0;
        } else if ((bits & kDotOccupied) != 0) {
          if (level[x] > kFixedLevelMax) out[x] = screen_level_fixed(level[x], thresholds[x % tile_w]);
        } else {
          const ChokeSampleFixed s = choke_sample_fixed(view, masks, mask, thresholds, w, h, row_offset, x, y, choke);
          out[x] = s.level == 0 ? 0 : screen_level_fixed(s.level, s.threshold);
        }
      };
      std::uint32_t x = xb;
      for (; x + 16 <= xe; x += 16) {
        if (!adaptive_block_settle(dot_class + x, level + x, out + x)) continue;
        for (std::uint32_t i = x; i < x + 16; ++i) redo(i);
      }
      for (; x < xe; ++x) redo(x);
    } else {
      for (std::uint32_t x = xb; x < xe; ++x) {
        const ChokeSampleFixed s = choke_sample_fixed(view, masks, mask, thresholds, w, h, row_offset, x, y, choke);
        codes[x] = s.level == 0 ? 0 : screen_level_fixed(s.level, s.threshold);
      }
    }
    emit(y, codes.data());
  }
}

void rip_kernel_screen_rows(std::uint32_t first, std::uint32_t end, const ChokeContext& choke,
                            const MaskCache& masks, std::int32_t mask, std::int32_t row_offset,
                            std::vector<float>& window, const FloatLevelRowBuilder& build, const CodeRowSink& emit) {
  const std::uint32_t w = choke.width, h = choke.height;
  RowWindow<float> rows(window, w, h, choke_row_reach(choke), end);
  std::vector<std::uint8_t> codes(w);
  for (std::uint32_t y = first; y < end; ++y) {
    rows.hold_for(y, build);
    const FloatLevelWindow view{rows.data(), rows.first_row()};
    for (std::uint32_t x = 0; x < w; ++x) {
      const ChokeSampleFloat s = choke_sample_float(view, masks, mask, w, h, row_offset, x, y, choke);
      codes[x] = s.level > 0.0f ? screen_level_float(s.level, s.threshold) : 0;
    }
    emit(y, codes.data());
  }
}

}  // namespace qor
