/*
 * Works out the level and threshold one dot is screened with, reading the choke context and the
 * levels without changing either. In adaptive mode a dot keeps its own pair, goes blank or copies
 * the pair of its seed dot. Otherwise the strongest neighbour is blended under the dot's own
 * level, weakened by how solid the dot's core is. The public functions at the end are thin entry
 * points over shared templates: they choose where levels are read from, a whole plane or a row
 * window, and whether dots in the interior may skip the bounds tests.
 */
#include "rip/screening/choke_sample.h"

#include <algorithm>

#include "rip/screening/mask_cache.h"

namespace qor {

namespace {

constexpr std::uint32_t kFullFixed = 65280;  // 255 in 8.8

// A lookup outside its plane (or in a plane never computed) counts as 0.
std::uint8_t at(const std::vector<std::uint8_t>& plane, std::uint64_t p) { return p < plane.size() ? plane[p] : 0; }

// Without a core plane covering p, an occupied dot counts as fully solid (255) and so takes no
// neighbour colour, while an unoccupied one counts as 0 and takes it in full.
std::uint8_t own_core(const ChokeContext& c, std::uint64_t p) {
  if (p < c.core_level.size()) return c.core_level[p];
  return at(c.occupied, p) != 0 ? 255 : 0;
}

// x and y are context coordinates; only the row is shifted to the sheet, so a neighbour's or
// seed's position can be passed in the same way as the dot's own.
std::uint8_t threshold_of(const MaskCache& masks, std::int32_t mask, std::int64_t x, std::int64_t y,
                          std::int32_t row_offset) {
  return masks.threshold_at(mask, static_cast<std::int32_t>(x), static_cast<std::int32_t>(row_offset + y));
}

// Levels read through a row window: plane index q lives at q - offset.
template <class Stored, class Level>
struct WindowRead {
  const Stored* data;
  std::int64_t offset;
  // No range check: the row of q must be held in the window. With width 100 and first_row 5 the
  // offset is 500, so plane index 723 reads data[223].
  Level operator[](std::int64_t q) const { return static_cast<Level>(data[q - offset]); }
};

// The cast comes before the multiplication so that a large plane's index does not wrap at 32 bits.
WindowRead<float, float> window_read(const FloatLevelWindow& w, std::uint32_t width) {
  return {w.rows, static_cast<std::int64_t>(w.first_row) * width};
}
WindowRead<std::uint16_t, std::uint32_t> window_read(const FixedLevelWindow& w, std::uint32_t width) {
  return {w.rows, static_cast<std::int64_t>(w.first_row) * width};
}

// Strongest neighbour along the offsets, first of equal maxima; -1 when none
// lies inside the plane or none is positive.
template <class Level, class Levels>
std::int64_t best_neighbour(const Levels& levels, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                            std::uint32_t y, const ChokeContext& c, bool check_bounds, Level& best) {
  const std::int64_t p = static_cast<std::int64_t>(y) * width + x;
  const std::int64_t size = static_cast<std::int64_t>(width) * height;
  // Starting at 0 with a strict comparison below is what rejects non-positive levels and lets the
  // earliest offset win a tie, so the order of c.offsets affects which threshold is taken.
  best = 0;
  std::int64_t where = -1;
  for (const ChokeOffset& o : c.offsets) {
    const std::int64_t q = p + o.index_delta;
    if (check_bounds) {
      const std::int64_t nx = static_cast<std::int64_t>(x) + o.dx, ny = static_cast<std::int64_t>(y) + o.dy;
      // The column test cannot be replaced by the index range alone: with width 100, the left
      // neighbour of x = 0, y = 5 has index 499, which is inside the plane but is column 99 of row
      // 4.
      if (nx < 0 || nx >= width || ny < 0 || ny >= height || q < 0 || q >= size) continue;
    }
    if (levels[q] > best) {
      best = levels[q];
      where = q;
    }
  }
  return where;
}

// Half-open rectangle in which the neighbour scan drops its bounds tests, so the context must
// choose it such that every offset from a dot inside still lands in the plane.
bool inside_interior(const ChokeContext& c, std::uint32_t x, std::uint32_t y) {
  const std::int64_t xx = x, yy = y;
  return xx >= c.inner_x0 && xx < c.inner_x1 && yy >= c.inner_y0 && yy < c.inner_y1;
}

template <class Sample, class Levels>
Sample seed_copy(const Levels& levels, const MaskCache& masks, std::int32_t mask, std::uint32_t width,
                 std::uint32_t height, std::int32_t row_offset, std::uint32_t x, std::uint32_t y,
                 const ChokeContext& c, std::uint8_t own_threshold) {
  const std::uint64_t p = static_cast<std::uint64_t>(y) * width + x;
  const std::uint64_t size = std::uint64_t{width} * height;
  // The order matters: a dot outside the spread is blank even if occupied, and only a spread dot
  // that is not occupied goes on to look for a seed.
  if (!choke_spread(c, p)) return {};
  if (choke_occupied(c, p)) return {levels[p], own_threshold};
  if (!c.seed_chain.empty()) {
    // The seed's row and column come out of the chain walk itself.
    std::uint32_t sx = x, sy = y;
    // sx and sy go in as the dot and come back as its seed; a failed walk or a seed outside the
    // plane leaves the dot blank.
    if (!choke_chain_seed_at(c, sx, sy) || sx >= width || sy >= height) return {};
    return {levels[std::uint64_t{sy} * width + sx], threshold_of(masks, mask, sx, sy, row_offset)};
  }
  const std::int64_t s = choke_seed(c, p);
  if (s < 0 || static_cast<std::uint64_t>(s) >= size) return {};
  // Level and threshold both come from the seed's position, so the halo dot gets the same
  // screening decision as its seed. With width 100, s = 723 is column 23, row 7.
  return {levels[s], threshold_of(masks, mask, s % width, s / width, row_offset)};
}

// The neighbour level l is first scaled by the open part of the core, then laid over m in the room
// left up to 255. With m = 51, l = 200 and o = 51, lp is 160 and the result is 204 / 255 * 160 +
// 51 = 179. The negated comparisons also send NaN down the early returns.
float blend_float(float m, float l, std::uint8_t o) {
  if (!(l > 0.0f)) return m;
  const float lp = (255.0f - static_cast<float>(o)) / 255.0f * l;
  if (!(lp > 0.0f)) return m;
  if (!(m > 0.0f)) return lp;
  const float mc = std::clamp(m, 0.0f, 255.0f);
  return std::clamp((255.0f - mc) / 255.0f * lp + mc, 0.0f, 255.0f);
}

// Integer twin of blend_float: m = 13056, l = 51200 and o = 51 give lp = 40960 and 45824, which is
// 179 in 8.8.
std::uint32_t blend_fixed(std::uint32_t m, std::uint32_t l, std::uint8_t o) {
  if (l == 0) return m;
  const std::uint64_t lp = o == 0 ? l : ((255u - o) * std::uint64_t{l} + 127u) / 255u;
  if (lp == 0) return m;
  if (m == 0) return static_cast<std::uint32_t>(lp);
  // 32640 is half the divisor and rounds to nearest. m must not exceed kFullFixed or the unsigned
  // subtraction wraps; sample_fixed returns before the blend for such levels.
  const std::uint64_t r = m + ((kFullFixed - std::uint64_t{m}) * lp + 32640u) / kFullFixed;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kFullFixed, r));
}

template <class Levels>
ChokeSampleFloat sample_float(const Levels& levels, const MaskCache& masks, std::int32_t mask, std::uint32_t width,
                              std::uint32_t height, std::int32_t row_offset, std::uint32_t x, std::uint32_t y,
                              const ChokeContext& c, bool interior_skip) {
  const std::uint8_t own = threshold_of(masks, mask, x, y, row_offset);
  if (c.adaptive) return seed_copy<ChokeSampleFloat>(levels, masks, mask, width, height, row_offset, x, y, c, own);
  const std::uint64_t p = static_cast<std::uint64_t>(y) * width + x;
  const float m = levels[p];
  if (!(m > 0.0f) && at(c.spread_reach, p) == 0) return {};
  if (at(c.white_source, p) != 0) return {m, own};
  const std::uint8_t o = own_core(c, p);
  // A solid core would scale any neighbour to 0 and a full level cannot rise, so the neighbour
  // scan is skipped.
  if (o == 255 || m >= 255.0f) return {m, own};
  float l = 0.0f;
  const std::int64_t q =
      best_neighbour<float>(levels, width, height, x, y, c, !(interior_skip && inside_interior(c, x, y)), l);
  const float r = blend_float(m, l, o);
  // Nothing was gained from a neighbour, so the dot keeps its own level, with a negative or NaN
  // level turned into 0.
  if (!(r > m)) return {m > 0.0f ? m : 0.0f, own};
  if (m > 0.0f) return {r, own};
  // An empty dot takes the neighbour's threshold along with its colour, whereas a dot with a level
  // of its own keeps its own threshold above.
  return {r, q < 0 ? std::uint8_t{0} : threshold_of(masks, mask, q % width, q / width, row_offset)};
}

// Blend mode on 8.8 levels; the own threshold is read only when it is used.
template <class Levels>
ChokeSampleFixed sample_fixed(const Levels& levels, const MaskCache& masks, std::int32_t mask,
                              const std::uint8_t* threshold_row, std::uint32_t width, std::uint32_t height,
                              std::int32_t row_offset, std::uint32_t x, std::uint32_t y, const ChokeContext& c,
                              bool interior_skip) {
  // threshold_row holds one mask tile that repeats across the sheet: with a tile 64 wide, x = 130
  // reads entry 2. The tile_w test keeps the modulo from dividing by zero.
  auto own = [&]() -> std::uint8_t {
    return threshold_row != nullptr && masks.tile_w() > 0
               ? threshold_row[x % static_cast<std::uint32_t>(masks.tile_w())]
               : threshold_of(masks, mask, x, y, row_offset);
  };
  const std::uint64_t p = static_cast<std::uint64_t>(y) * width + x;
  const std::uint32_t m = levels[p];
  // A reach plane that was never computed reads as 0 here, so every dot then keeps its own level.
  if (at(c.spread_reach, p) == 0) return m == 0 ? ChokeSampleFixed{} : ChokeSampleFixed{m, own()};
  if (m >= kFullFixed || at(c.white_source, p) != 0) return {m, own()};
  const std::uint8_t o = own_core(c, p);
  if (o == 255) return {m, own()};
  std::uint32_t l = 0;
  const std::int64_t q =
      best_neighbour<std::uint32_t>(levels, width, height, x, y, c, !(interior_skip && inside_interior(c, x, y)), l);
  const std::uint32_t r = blend_fixed(m, l, o);
  // Equality covers both no positive neighbour and one whose share rounds to 0 or adds nothing
  // after rounding.
  if (r <= m) return m == 0 ? ChokeSampleFixed{} : ChokeSampleFixed{m, own()};
  if (m != 0) return {r, own()};
  // q is a real index by now: without a neighbour l stays 0, blend_fixed returns m and the test
  // above has already left.
  return {r, q < 0 ? std::uint8_t{0} : threshold_of(masks, mask, q % width, q / width, row_offset)};
}

template <class Levels>
ChokeSampleFixed adaptive_fixed(const Levels& levels, const MaskCache& masks, std::int32_t mask,
                                const std::uint8_t* threshold_row, std::uint32_t width, std::uint32_t height,
                                std::int32_t row_offset, std::uint32_t x, std::uint32_t y, const ChokeContext& c) {
  // The row serves only the dot's own threshold; a seed may lie in another row, so seed_copy reads
  // that one through masks.
  const std::uint8_t own = threshold_row != nullptr && masks.tile_w() > 0
                               ? threshold_row[x % static_cast<std::uint32_t>(masks.tile_w())]
                               : threshold_of(masks, mask, x, y, row_offset);
  return seed_copy<ChokeSampleFixed>(levels, masks, mask, width, height, row_offset, x, y, c, own);
}

}  // namespace

// The window must hold the dot's row and every row its offsets or its seed can reach, since reads
// through it are not checked.
ChokeSampleFloat choke_sample_float(const FloatLevelWindow& levels, const MaskCache& masks, std::int32_t mask,
                                    std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                    std::uint32_t x, std::uint32_t y, const ChokeContext& choke) {
  return sample_float(window_read(levels, width), masks, mask, width, height, row_offset, x, y, choke, true);
}

ChokeSampleFixed choke_sample_fixed(const FixedLevelWindow& levels, const MaskCache& masks, std::int32_t mask,
                                    const std::uint8_t* threshold_row, std::uint32_t width, std::uint32_t height,
                                    std::int32_t row_offset, std::uint32_t x, std::uint32_t y,
                                    const ChokeContext& c) {
  const auto read = window_read(levels, width);
  // The adaptive case has to branch off here because sample_fixed only blends, while sample_float
  // makes this choice itself.
  if (c.adaptive) return adaptive_fixed(read, masks, mask, threshold_row, width, height, row_offset, x, y, c);
  return sample_fixed(read, masks, mask, threshold_row, width, height, row_offset, x, y, c, true);
}

ChokeSampleFloat choke_sample_float(const float* levels, const MaskCache& masks, std::int32_t mask,
                                    std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                    std::uint32_t x, std::uint32_t y, const ChokeContext& choke) {
  return sample_float(levels, masks, mask, width, height, row_offset, x, y, choke, true);
}

// Passing false tests every neighbour against the plane, so the result does not depend on the
// context's interior rectangle.
ChokeSampleFloat choke_sample_float_reference(const float* levels, const MaskCache& masks, std::int32_t mask,
                                              std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                              std::uint32_t x, std::uint32_t y, const ChokeContext& choke) {
  return sample_float(levels, masks, mask, width, height, row_offset, x, y, choke, false);
}

// Does not test choke.adaptive, so the caller must have chosen this mode.
ChokeSampleFixed choke_sample_fixed_adaptive(const std::uint32_t* levels, const MaskCache& masks, std::int32_t mask,
                                             const std::uint8_t* threshold_row, std::uint32_t width,
                                             std::uint32_t height, std::int32_t row_offset, std::uint32_t x,
                                             std::uint32_t y, const ChokeContext& choke) {
  return adaptive_fixed(levels, masks, mask, threshold_row, width, height, row_offset, x, y, choke);
}

ChokeSampleFixed choke_sample_fixed(const std::uint32_t* levels, const MaskCache& masks, std::int32_t mask,
                                    const std::uint8_t* threshold_row, std::uint32_t width, std::uint32_t height,
                                    std::int32_t row_offset, std::uint32_t x, std::uint32_t y,
                                    const ChokeContext& c) {
  if (c.adaptive)
    return choke_sample_fixed_adaptive(levels, masks, mask, threshold_row, width, height, row_offset, x, y, c);
  return sample_fixed(levels, masks, mask, threshold_row, width, height, row_offset, x, y, c, true);
}

ChokeSampleFixed choke_sample_fixed_reference(const std::uint32_t* levels, const MaskCache& masks, std::int32_t mask,
                                              std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                              std::uint32_t x, std::uint32_t y, const ChokeContext& c) {
  const std::uint8_t own = threshold_of(masks, mask, x, y, row_offset);
  if (c.adaptive)
    return seed_copy<ChokeSampleFixed>(levels, masks, mask, width, height, row_offset, x, y, c, own);
  // The null row sends threshold reads through masks and false keeps all bounds tests, so neither
  // shortcut of the fast form takes part.
  return sample_fixed(levels, masks, mask, nullptr, width, height, row_offset, x, y, c, false);
}

}  // namespace qor
