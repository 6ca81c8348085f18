/*
 * Cleans up background masks and settles the final alpha of an RGBA image. Masks are row-major
 * bytes, one per pixel, with 0 for background and 255 for foreground. Removing specks, filling
 * holes and keeping the largest component all scan the mask and collect 4-connected components
 * through one shared flood fill. User hints can overrule either the mask or the probabilities, and
 * the alpha functions then work on the pixels themselves. A buffer too small for the given size is
 * left unchanged.
 */
#include "ai/background/removal_mask.h"

#include <algorithm>
#include <cmath>

namespace qor {

bool background_rgba_size_valid(std::size_t rgba_bytes, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return false;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // The product of two 32-bit sides fits in 64 bits, but four times that may not; from 2^62 pixels
  // on it would wrap. A 2x3 image needs exactly 24 bytes.
  if (pixels >= (std::uint64_t{1} << 62)) return false;
  return static_cast<std::uint64_t>(rgba_bytes) == pixels * 4;
}

namespace {

std::size_t pixel_count(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying: 70000x70000 is 4,900,000,000, which a 32-bit product cannot hold.
  return static_cast<std::size_t>(width) * height;
}

// Returns whether a collected pixel touched the border.
bool flood(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::size_t seed,
           std::uint8_t value, std::vector<std::uint8_t>& visited, std::vector<std::size_t>& component) {
  component.clear();
  const std::size_t n = pixel_count(width, height);
  if (seed >= n || mask.size() < n) return false;
  // The caller passes the same marks to each flood of a scan, so a pixel is collected at most once
  // and the scan stays linear in the number of pixels.
  if (visited.size() < n) visited.resize(n, 0);
  bool border = false;
  std::vector<std::size_t> stack{seed};
  // The seed is taken without being compared with `value`, so the caller has to pick a fitting
  // one.
  visited[seed] = 1;
  const auto visit = [&](std::size_t index) {
    if (visited[index] || mask[index] != value) return;
    // Marked when pushed, not when popped; otherwise a pixel with several collected neighbours
    // would be stacked and collected more than once.
    visited[index] = 1;
    stack.push_back(index);
  };
  while (!stack.empty()) {
    const std::size_t index = stack.back();
    stack.pop_back();
    component.push_back(index);
    // With a width of 5, index 7 is x = 2, y = 1.
    const std::uint32_t x = static_cast<std::uint32_t>(index % width);
    const std::uint32_t y = static_cast<std::uint32_t>(index / width);
    if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) border = true;
    // The side checks keep the fill within its row: without them, index + 1 at the right edge
    // would be the first pixel of the next row.
    if (x + 1 < width) visit(index + 1);
    if (x > 0) visit(index - 1);
    if (y + 1 < height) visit(index + width);
    if (y > 0) visit(index - width);
  }
  return border;
}

// Hints count only if they were drawn for exactly this size. Otherwise the callers ignore them and
// report 0 changes.
bool hints_match(const BackgroundRemovalSettings& settings, std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && settings.hint_mask_width == width && settings.hint_mask_height == height &&
         settings.hint_mask.size() == pixel_count(width, height);
}

}  // namespace

void flood_mask_component(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                          std::size_t seed, std::uint8_t value, std::vector<std::uint8_t>& visited,
                          std::vector<std::size_t>& component) {
  flood(mask, width, height, seed, value, visited, component);
}

bool flood_mask_component_with_border(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                                      std::uint32_t height, std::size_t seed, std::uint8_t value,
                                      std::vector<std::uint8_t>& visited, std::vector<std::size_t>& component) {
  return flood(mask, width, height, seed, value, visited, component);
}

void remove_mask_specks(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                        std::int32_t limit) {
  const std::size_t n = pixel_count(width, height);
  if (limit <= 0 || mask.size() < n) return;
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::size_t> component;
  for (std::size_t i = 0; i < n; ++i) {
    if (visited[i] || mask[i] == 0) continue;
    flood_mask_component(mask, width, height, i, 255, visited, component);
    // The limit is inclusive: with a limit of 4, a speck of 4 pixels goes and one of 5 stays. Its
    // pixels are already marked as visited, so clearing them does not disturb the scan.
    if (component.size() <= static_cast<std::size_t>(limit)) {
      for (const auto index : component) mask[index] = 0;
    }
  }
}

void fill_mask_holes(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::int32_t limit) {
  const std::size_t n = pixel_count(width, height);
  if (limit <= 0 || mask.size() < n) return;
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::size_t> component;
  for (std::size_t i = 0; i < n; ++i) {
    if (visited[i] || mask[i] != 0) continue;
    // Background that reaches the image border is not a hole, however small it is. As the flood
    // does not step diagonally, a hole that meets the outside only at a corner still counts as
    // closed.
    const bool border = flood_mask_component_with_border(mask, width, height, i, 0, visited, component);
    if (!border && component.size() <= static_cast<std::size_t>(limit)) {
      for (const auto index : component) mask[index] = 255;
    }
  }
}

void keep_largest_mask_component(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height) {
  const std::size_t n = pixel_count(width, height);
  if (mask.size() < n) return;
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::size_t> component;
  std::vector<std::size_t> largest;
  for (std::size_t i = 0; i < n; ++i) {
    if (visited[i] || mask[i] != 255) continue;
    flood_mask_component(mask, width, height, i, 255, visited, component);
    // Strictly larger, so of two equal components the first in scan order is kept. The swap avoids
    // a copy, and the next flood clears what it leaves in `component`.
    if (component.size() > largest.size()) largest.swap(component);
  }
  // The mask is rebuilt from nothing, so values other than 0 and 255 also end up as 0.
  std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
  for (const auto index : largest) mask[index] = 255;
}

void erode_mask(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::int32_t radius) {
  const std::size_t n = pixel_count(width, height);
  if (radius <= 0 || mask.size() < n) return;
  struct Offset {
    std::int64_t dx, dy;
  };
  // The offsets within the radius, centre included: 5 for radius 1 and 13 for radius 2.
  std::vector<Offset> disc;
  for (std::int64_t dy = -radius; dy <= radius; ++dy) {
    for (std::int64_t dx = -radius; dx <= radius; ++dx) {
      if (dx * dx + dy * dy <= static_cast<std::int64_t>(radius) * radius) disc.push_back({dx, dy});
    }
  }
  // Reads go to this copy, because the mask is overwritten during the scan and pixels already
  // eroded would otherwise eat into their neighbours.
  const std::vector<std::uint8_t> input(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::size_t index = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
      bool keep = input[index] != 0;
      for (std::size_t k = 0; keep && k < disc.size(); ++k) {
        const std::int64_t nx = x + disc[k].dx;
        const std::int64_t ny = y + disc[k].dy;
        // Anything outside the image counts as background, so foreground also shrinks away from
        // the image border.
        keep = nx >= 0 && ny >= 0 && nx < width && ny < height &&
               input[static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx)] != 0;
      }
      mask[index] = keep ? 255 : 0;
    }
  }
}

std::size_t apply_hint_mask_to_mask(std::vector<std::uint8_t>& mask, std::vector<float>* soft,
                                    const BackgroundRemovalSettings& settings, std::uint32_t width,
                                    std::uint32_t height) {
  const std::size_t n = pixel_count(width, height);
  if (!hints_match(settings, width, height) || mask.size() < n) return 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t hint = settings.hint_mask[i];
    // Hint 1 forces foreground, 2 forces background, and other values leave the pixel alone.
    if (hint != 1 && hint != 2) continue;
    const std::uint8_t want = hint == 1 ? 255 : 0;
    // Counts only real changes: hint 1 on a pixel that is already 255 adds nothing, though its
    // soft value is still set to 1.
    if (mask[i] != want) ++changed;
    mask[i] = want;
    if (soft != nullptr && i < soft->size()) (*soft)[i] = hint == 1 ? 1.0f : 0.0f;
  }
  return changed;
}

// Same hints and same count as for the mask, but written as probabilities of 1 and 0, so a later
// threshold between them follows the user's choice.
std::size_t apply_hint_mask_to_probability(std::vector<float>& probability, const BackgroundRemovalSettings& settings,
                                           std::uint32_t width, std::uint32_t height) {
  const std::size_t n = pixel_count(width, height);
  if (!hints_match(settings, width, height) || probability.size() < n) return 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t hint = settings.hint_mask[i];
    if (hint != 1 && hint != 2) continue;
    const float want = hint == 1 ? 1.0f : 0.0f;
    if (!(probability[i] == want)) ++changed;  // NaN counts as changed
    probability[i] = want;
  }
  return changed;
}

std::uint8_t soft_edge_alpha(float t, std::int32_t min_edge_alpha) {
  // std::clamp would pass NaN through, and rounding NaN gives no defined value, so it is treated
  // as 0.
  const float clamped = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  // Maps 0..1 onto min_edge_alpha..255: with a minimum of 200, 0 gives 200, 0.5 gives 227.5 and so
  // 228, and 1 gives 255.
  const long value = std::lroundf(static_cast<float>(255 - min_edge_alpha) * clamped + static_cast<float>(min_edge_alpha));
  return static_cast<std::uint8_t>(std::clamp(value, 0L, 255L));
}

void finish_background_alpha(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                             const BackgroundRemovalSettings& settings, const std::vector<float>* probability) {
  const BackgroundRemovalSettings s = normalize_background_removal_settings(settings);
  if (!background_rgba_size_valid(rgba.size(), width, height)) return;
  const std::size_t n = pixel_count(width, height);
  const bool soft = s.alpha_mode != BackgroundEdgeMode::hard_binary;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* px = rgba.data() + i * 4;
    const std::int32_t a = px[3];
    bool clear = a == 0;
    if (a != 0 && soft && a < s.min_edge_alpha) {
      // A weak edge is lifted to the minimum only if the model was confident enough there. With a
      // minimum of 200, alpha 120 becomes 200 when the probability reaches the threshold; below
      // it, or without a probability, the pixel is cleared.
      if (probability != nullptr && i < probability->size() && (*probability)[i] >= s.ai_threshold) {
        px[3] = static_cast<std::uint8_t>(s.min_edge_alpha);
      } else {
        clear = true;
      }
    } else if (a != 0 && !soft) {
      // Hard mode leaves no partial alpha: with a minimum of 200, 200 becomes 255 and 199 is
      // cleared.
      if (a == 255 || a >= s.min_edge_alpha) {
        px[3] = 255;
      } else {
        clear = true;
      }
    }
    // The colour is cleared along with the alpha, so a transparent pixel keeps nothing of the
    // removed background.
    if (clear) px[0] = px[1] = px[2] = px[3] = 0;
  }
}

BackgroundAlphaStats count_background_alpha(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, BackgroundEdgeMode alpha_mode,
                                            std::int32_t min_edge_alpha) {
  BackgroundAlphaStats stats;
  if (!background_rgba_size_valid(rgba.size(), width, height)) return stats;
  // A minimum of 100 is counted as 191. In soft mode with a minimum of 200, alpha 199 is weak and
  // 200 is an edge; in hard mode every value between 0 and 255 is weak.
  const std::int32_t minimum = std::clamp(min_edge_alpha, 191, 255);
  const bool hard = alpha_mode == BackgroundEdgeMode::hard_binary;
  const std::size_t n = pixel_count(width, height);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t a = rgba[i * 4 + 3];
    if (a == 0) {
      ++stats.alpha_zero;
    } else if (a == 255) {
      ++stats.alpha_solid;
    } else if (hard || a < minimum) {
      ++stats.alpha_weak;
    } else {
      ++stats.alpha_edge;
    }
  }
  return stats;
}

}  // namespace qor
