#pragma once

// Device-resolution masks and distances of the white choke, decided once per
// plane or strip for all channels and only read by the per-channel screening.
// An empty plane means "not computed" and stays distinct from an all-zero one.
// The production choke computes only `core_level` (a white-source dot holds
// 255) and `spread_reach`. The adaptive one keeps `white_keep` as a plane,
// the classification of each dot (occupied, white-source, white, light, core
// level) and its spread mask packed into `dot_class`, and the seeds as chain
// codes in `seed_chain`; the read functions below give the values of the
// separate planes from either form, so a context made by hand with the
// separate planes reads the same.

#include <cstdint>
#include <vector>

namespace qor {

struct ChokeOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int64_t index_delta = 0;  // dy * width + dx
};

struct ChokeContext {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float radius_in = 0.0f;
  float radius_px_x = 0.0f;
  float radius_px_y = 0.0f;
  bool adaptive = false;
  std::uint32_t min_width_dots = 0;
  bool light_protection = false;
  float lightness_threshold = 0.0f;
  std::int32_t offset_min_dx = 0, offset_max_dx = 0, offset_min_dy = 0, offset_max_dy = 0;
  std::int32_t inner_x0 = 0, inner_x1 = 0, inner_y0 = 0, inner_y1 = 0;
  std::vector<ChokeOffset> offsets;
  std::vector<std::uint8_t> occupied;
  std::vector<std::uint8_t> white_source;
  std::vector<std::uint8_t> core_level;
  std::vector<std::uint8_t> spread_mask;
  std::vector<std::uint8_t> spread_reach;
  std::vector<std::int32_t> spread_reach_first, spread_reach_last;
  std::vector<std::uint8_t> white_present;
  std::vector<std::uint8_t> white_keep;
  std::vector<std::int32_t> white_keep_first, white_keep_last;
  std::vector<std::uint8_t> light;
  std::vector<std::int32_t> seed;
  // One byte per dot: the kDot* bits and the core level / 85 in bits 4-5.
  std::vector<std::uint8_t> dot_class;
  // The seeds as four-bit codes, two dots a byte (the lower nibble the even
  // column), each row starting a byte: kSeedChainNone, kSeedChainSelf (the
  // dot is its own seed), kSeedChainFar (listed in `seed_far`), or
  // kSeedChainStep + k: the seed of the dot step k (kSeedChainSteps) away,
  // which lies nearer to that seed. Every seed lies a few dots from its dot, and the
  // nearer neighbour with the same seed is almost always there, so the chain
  // costs half a byte a dot where an offset took two.
  std::vector<std::uint8_t> seed_chain;
  // The dots coded kSeedChainFar with their seeds, by dot.
  struct FarSeed {
    std::uint64_t dot = 0;
    std::int64_t seed = -1;
    bool operator==(const FarSeed&) const = default;
  };
  std::vector<FarSeed> seed_far;

  ChokeContext() = default;
  ChokeContext(ChokeContext&&) noexcept = default;
  ChokeContext& operator=(ChokeContext&&) noexcept = default;
  ChokeContext(const ChokeContext&) = delete;
  ChokeContext& operator=(const ChokeContext&) = delete;

  // Spread steps along the longer radius: 0 when either radius is below one dot.
  std::uint32_t step_count() const;

  std::uint64_t plane_size() const { return std::uint64_t{width} * height; }
};

inline constexpr std::uint8_t kDotOccupied = 1;
inline constexpr std::uint8_t kDotWhiteSource = 2;
inline constexpr std::uint8_t kDotWhitePresent = 4;
inline constexpr std::uint8_t kDotLight = 8;
inline constexpr unsigned kDotCoreShift = 4;
inline constexpr std::uint8_t kDotSpread = 64;

inline constexpr std::uint8_t kSeedChainNone = 0;
inline constexpr std::uint8_t kSeedChainSelf = 1;
inline constexpr std::uint8_t kSeedChainFar = 2;
inline constexpr std::uint8_t kSeedChainStep = 3;
// The steps of the chain codes, (dx, dy): the eight neighbours, then jumps
// along the columns, which the seeds lie furthest along at the usual feed
// resolutions (a few times the column resolution), so that a chain takes
// fewer steps.
inline constexpr std::uint8_t kSeedChainStepCount = 12;
inline constexpr std::int8_t kSeedChainSteps[kSeedChainStepCount][2] = {
    {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, -3}, {0, 3}, {0, -6}, {0, 6}};
// How many rows a chain step can cross.
inline constexpr std::uint32_t kSeedChainReach = 6;
inline std::size_t choke_seed_chain_stride(std::uint32_t width) { return (std::size_t{width} + 1) / 2; }

// The class bits of dot i: from `dot_class` when the context has it, else
// from the separate planes (a plane lookup outside its plane counts as 0).
inline std::uint8_t choke_dot_class(const ChokeContext& c, std::uint64_t i) {
  if (!c.dot_class.empty()) return i < c.dot_class.size() ? c.dot_class[i] : 0;
  auto at = [i](const std::vector<std::uint8_t>& p) { return i < p.size() && p[i] != 0; };
  std::uint8_t bits = 0;
  if (at(c.occupied)) bits |= kDotOccupied;
  if (at(c.white_source)) bits |= kDotWhiteSource;
  if (at(c.white_present)) bits |= kDotWhitePresent;
  if (at(c.light)) bits |= kDotLight;
  if (at(c.spread_mask)) bits |= kDotSpread;
  return bits;
}
inline bool choke_occupied(const ChokeContext& c, std::uint64_t i) {
  return (choke_dot_class(c, i) & kDotOccupied) != 0;
}
inline bool choke_white_source(const ChokeContext& c, std::uint64_t i) {
  return (choke_dot_class(c, i) & kDotWhiteSource) != 0;
}
inline bool choke_white_present(const ChokeContext& c, std::uint64_t i) {
  return (choke_dot_class(c, i) & kDotWhitePresent) != 0;
}
inline bool choke_spread(const ChokeContext& c, std::uint64_t i) {
  return (choke_dot_class(c, i) & kDotSpread) != 0;
}
// Sets or clears dot i of the spread mask in whichever form the context holds.
void set_choke_spread(ChokeContext& c, std::uint64_t i, bool set);

std::int64_t choke_far_seed(const ChokeContext& c, std::uint64_t i);

// Moves (x, y) of a context holding chain codes to its seed; false when it
// has none.
inline bool choke_chain_seed_at(const ChokeContext& c, std::uint32_t& x, std::uint32_t& y) {
  const std::size_t stride = choke_seed_chain_stride(c.width);
  // A chain is never longer than the plane is wide and high: the bound only
  // keeps damaged codes from looping.
  for (std::uint64_t hops = 0, most = std::uint64_t{c.width} + c.height; hops <= most; ++hops) {
    const std::uint8_t pair = c.seed_chain[std::size_t{y} * stride + x / 2];
    const std::uint8_t code = (x & 1) != 0 ? pair >> 4 : pair & 15;
    if (code >= kSeedChainStep && code < kSeedChainStep + kSeedChainStepCount) {
      x += static_cast<std::uint32_t>(kSeedChainSteps[code - kSeedChainStep][0]);
      y += static_cast<std::uint32_t>(kSeedChainSteps[code - kSeedChainStep][1]);
      continue;
    }
    if (code == kSeedChainSelf) return true;
    if (code != kSeedChainFar) return false;
    const std::int64_t s = choke_far_seed(c, std::uint64_t{y} * c.width + x);
    if (s < 0) return false;
    y = static_cast<std::uint32_t>(s / c.width);
    x = static_cast<std::uint32_t>(s - std::int64_t{y} * c.width);
    return true;
  }
  return false;
}

// The seed of dot (x, y) of a context holding chain codes, or -1.
inline std::int64_t choke_chain_seed(const ChokeContext& c, std::uint32_t x, std::uint32_t y) {
  return choke_chain_seed_at(c, x, y) ? static_cast<std::int64_t>(std::uint64_t{y} * c.width + x) : -1;
}

// The seed of dot i (a plane index), or -1: from `seed_chain` when the
// context has it, else from `seed`.
inline std::int64_t choke_seed(const ChokeContext& c, std::uint64_t i) {
  if (!c.seed_chain.empty()) {
    if (i >= c.plane_size()) return -1;
    const auto y = static_cast<std::uint32_t>(i / c.width);
    return choke_chain_seed(c, static_cast<std::uint32_t>(i - std::uint64_t{y} * c.width), y);
  }
  return i < c.seed.size() ? c.seed[i] : -1;
}
// Sets the seed of dot i to s (-1: none). A context holding chain codes
// holds its seeds whole from then on.
void set_choke_seed(ChokeContext& c, std::uint64_t i, std::int64_t s);
// Holds the seeds as chain codes, none set yet; fresh storage is first
// touched on `threads` row threads.
void use_choke_seed_chain(ChokeContext& c, std::uint32_t threads = 1);

// The separate planes of a context, whichever form it holds them in (empty
// when the context has neither): 255 / 0 bytes, core levels, seeds.
enum class ChokeDotPlane { occupied, white_source, white_present, light, core_level, spread_mask };
std::vector<std::uint8_t> choke_dot_plane(const ChokeContext& c, ChokeDotPlane which);
std::vector<std::int32_t> choke_seed_plane(const ChokeContext& c);

// Storage a context build keeps between builds. A caller that builds one
// context per strip keeps it, and the context, from strip to strip: the
// strip-sized planes a production build writes whole are allocated (and
// cleared) once per run rather than once per strip.
struct ChokeBuildScratch {
  std::vector<std::uint8_t> core_level;
  std::vector<std::uint8_t> spread_reach;
  // The planes of an adaptive build, kept whole from strip to strip: the
  // next build writes them over without clearing them first, or fills them
  // on its row threads.
  std::vector<std::uint8_t> dot_class;
  std::vector<std::uint8_t> white_keep;
  std::vector<std::uint8_t> seed_chain;
};

// Fills `offsets`, their bounds and the interior rectangle from the radii,
// `width` and `height`: the four diagonal rays from (0, 0) towards
// (+-c_x, +-c_y) in step_count() steps, each (dx, dy) once.
void build_choke_offsets(ChokeContext& context);

// Per row of a w x h plane: first set column and last set column + 1
// (w and 0 for an empty row); rows split between `threads`.
void mask_row_extents(const std::vector<std::uint8_t>& plane, std::uint32_t w, std::uint32_t h,
                      std::vector<std::int32_t>& first, std::vector<std::int32_t>& last, std::uint32_t threads = 1);

}  // namespace qor
