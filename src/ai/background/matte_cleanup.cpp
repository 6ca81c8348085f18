/*
 * Removes leftover background from an AI mask by a flood fill that starts at the pixels already
 * removed. cleanup_ai_matte first asks border_is_neutral whether the image qualifies, then takes
 * reference colours from border_color_clusters. Both collect the border samples for themselves
 * with the same settings. The fill spreads only through kept pixels that pass every candidate
 * test, so a background-coloured area enclosed by other kept pixels stays.
 */
#include "ai/background/matte_cleanup.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "core/logger.h"

namespace qor {

namespace {

constexpr std::size_t kMaxMatteClusters = 12;

// 0 for pure grey, larger for stronger colour: (200, 190, 185) gives 15.
std::int32_t channel_spread(const std::uint8_t* px) {
  return std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]});
}

}  // namespace

bool border_is_neutral(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                       const BackgroundRemovalSettings& settings) {
  const auto samples = collect_border_samples(rgba, width, height, settings);
  if (samples.size() < 64) return false;
  std::size_t neutral = 0;
  for (const auto& s : samples) {
    if (channel_spread(s.color.data()) < 15) ++neutral;
  }
  // With 64 samples, 45 neutral ones pass (0.703) and 44 do not (0.688).
  return static_cast<double>(neutral) / static_cast<double>(samples.size()) >= 0.7;
}

std::vector<BorderColorCluster> border_color_clusters(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                      std::uint32_t height, const BackgroundRemovalSettings& settings,
                                                      std::size_t max_count) {
  std::vector<BorderColorCluster> clusters;
  const auto samples = collect_border_samples(rgba, width, height, settings);
  if (samples.empty()) return clusters;
  const auto bins = bin_border_samples(samples);
  // Points into `bins`, which must stay alive and unchanged while the order is in use.
  std::vector<const std::vector<std::size_t>*> order;
  order.reserve(bins.size());
  for (const auto& [key, members] : bins) order.push_back(&members);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
  // The floor of 32 holds up to 6400 samples; 10000 samples ask for 50 per bin.
  const std::size_t minimum = std::max<std::size_t>(samples.size() / 200, 32);
  for (const auto* members : order) {
    if (clusters.size() >= max_count || members->size() < minimum) break;  // sorted: no later bin is larger
    BorderColorCluster cluster;
    cluster.color = median_sample_color(samples, *members);
    cluster.lab = srgb_to_lab(cluster.color);
    cluster.sample_count = members->size();
    clusters.push_back(cluster);
  }
  return clusters;
}

std::uint64_t cleanup_ai_matte(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                               const BackgroundRemovalSettings& settings, std::vector<std::uint8_t>& keep_mask,
                               std::vector<float>& probability) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  // The size checks guard all later indexing, and an empty image leaves here before anything is
  // divided by its width.
  if (n == 0 || keep_mask.size() != n || probability.size() != n ||
      !background_rgba_size_valid(rgba.size(), width, height)) {
    return 0;
  }
  if (!border_is_neutral(rgba, width, height, settings)) return 0;
  const auto clusters = border_color_clusters(rgba, width, height, settings, kMaxMatteClusters);
  if (clusters.empty()) return 0;
  // A tolerance of 20 gives 30 with auto tolerance and 26 without; 30 with auto would give 40 and
  // is capped at 34.
  const float distance_limit =
      std::clamp(settings.tolerance + (settings.auto_tolerance ? 10.0f : 6.0f), 14.0f, 34.0f);
  // A soft_alpha_high of 0.6 gives 0.88. Whatever the settings, a probability of 0.97 or more
  // protects a pixel.
  const float ceiling = std::clamp(settings.soft_alpha_high + 0.28f, 0.82f, 0.97f);

  // The cheap tests first; L*a*b* only for pixels that pass them.
  const auto is_candidate = [&](std::size_t i) {
    // Only a mask value of exactly 255 counts as kept. The negated comparison also turns away a
    // NaN probability.
    if (keep_mask[i] != 255 || !(probability[i] < ceiling)) return false;
    const std::uint8_t* px = rgba.data() + i * 4;
    if (channel_spread(px) > 28) return false;
    // The weights add up to 1000, so luma stays within 0 to 255; near-black and near-white pixels
    // are never candidates.
    const std::int32_t luma = (299 * px[0] + 587 * px[1] + 114 * px[2]) / 1000;
    if (luma < 19 || luma > 231) return false;
    const LabColor lab = srgb_to_lab({px[0], px[1], px[2]});
    return std::any_of(clusters.begin(), clusters.end(),
                       [&](const BorderColorCluster& c) { return lab_distance(lab, c.lab) <= distance_limit; });
  };
  // 0 not yet tested, 1 candidate, 2 not a candidate, 3 reached by the fill.
  std::vector<std::uint8_t> state(n, 0);
  std::vector<std::size_t> reached;
  std::deque<std::size_t> queue;
  // Every removed pixel is a seed, wherever it lies; without one the fill ends at once and nothing
  // changes.
  for (std::size_t i = 0; i < n; ++i) {
    if (keep_mask[i] == 0) queue.push_back(i);
  }
  const auto enter = [&](std::size_t i) {
    // The verdict is stored, so the costly colour test runs at most once per pixel, and state 3
    // keeps a pixel from being queued twice.
    if (state[i] == 0) state[i] = is_candidate(i) ? 1 : 2;
    if (state[i] != 1) return;
    state[i] = 3;
    reached.push_back(i);
    queue.push_back(i);
  };
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    const std::uint32_t x = static_cast<std::uint32_t>(i % width);
    const std::uint32_t y = static_cast<std::uint32_t>(i / width);
    // The bounds checks stop the fill from wrapping into the neighbouring row or leaving the
    // image; diagonal neighbours do not connect.
    if (x + 1 < width) enter(i + 1);
    if (x > 0) enter(i - 1);
    if (y + 1 < height) enter(i + width);
    if (y > 0) enter(i - width);
  }
  for (const auto i : reached) {
    keep_mask[i] = 0;
    probability[i] = 0.0f;
  }
  if (!reached.empty()) {
    Logger::info("Background removal AI matte cleanup: removed=", reached.size(), " tolerance=", distance_limit,
                 " clusters=", clusters.size(), " max_keep_probability=", ceiling);
  }
  return reached.size();
}

}  // namespace qor
