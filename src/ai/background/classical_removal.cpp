/*
 * Removes a roughly uniform background by colour. The border pixels supply a background colour and
 * a confidence, each pixel's Lab distance from that colour marks it as a candidate, and a flood
 * from the image edge decides which candidates are background. The resulting keep mask is cleaned
 * up and eroded with user hints applied before and after, then turned into alpha. The distances
 * also yield a soft foreground value that shapes the edge alpha, so mask and soft plane travel
 * together until the final clean-up.
 */
#include "ai/background/classical_removal.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "core/logger.h"

namespace qor {

namespace {

// The sRGB decoding of every 8-bit channel value, computed once with the same
// single-precision formula a per-pixel conversion would use.
const std::array<float, 256>& linear_table() {
  // Built on the first call; the language makes this initialisation happen once even if several
  // threads arrive together.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float c = std::clamp(static_cast<float>(i) / 255.0f, 0.0f, 1.0f);
      t[static_cast<std::size_t>(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table;
}

// The straight piece replaces the cube root near zero, where its slope grows without limit. Both
// pieces give about 0.2069 at the switch point, so there is no jump.
float lab_f(float t) { return t > 0.008856452f ? std::cbrt(t) : 7.787037f * t + 0.13793103f; }

}  // namespace

float lab_distance(const LabColor& a, const LabColor& b) {
  const float dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return std::sqrt(dl * dl + da * da + db * db);
}

LabColor srgb_to_lab(const std::array<std::uint8_t, 3>& rgb) {
  const auto& lin = linear_table();
  const float r = lin[rgb[0]], g = lin[rgb[1]], b = lin[rgb[2]];
  // The divisors here and for z equal the sums of their rows, so white gives x = y = z = 1 and
  // lands at L 100 with a and b at about 0.
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// Returns an actual element at the rounded-down rank, without interpolation: for 10 values and p =
// 95 the index is floor(0.95 * 9) = 8, the ninth smallest. The caller's vector is partly
// reordered, so its order must not matter afterwards. Empty input gives 0.
float percentile_of(std::vector<float>& values, float p) {
  if (values.empty()) return 0.0f;
  const float clamped = std::clamp(p, 0.0f, 100.0f);
  const std::size_t last = values.size() - 1;
  const auto index = std::min(last, static_cast<std::size_t>(std::floor(clamped / 100.0f * static_cast<float>(last))));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

std::int32_t border_band_width(std::uint32_t width, std::uint32_t height) {
  const auto shorter = static_cast<float>(std::min(width, height));
  // Three percent of the shorter side, kept within 1 to 12 pixels: a side of 10 rounds to 0 and
  // becomes 1, 200 gives 6, and 1000 gives 30, cut to 12.
  return static_cast<std::int32_t>(std::clamp(std::lroundf(0.03f * shorter), 1L, 12L));
}

bool border_pixel_selected(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                           std::int32_t band, BackgroundSampleMode mode) {
  // Signed 64-bit copies keep sums such as px + b from wrapping for coordinates near the top of
  // the 32-bit range.
  const std::int64_t b = band;
  const std::int64_t w = width, h = height, px = x, py = y;
  if (mode == BackgroundSampleMode::corners) {
    // Corner boxes are twice the band on each side, limited to the image. With a band of 6 in a
    // 200 x 200 image they cover columns 0 to 11 and 188 to 199, and the same rows. The other
    // sample modes all use the full ring below.
    const std::int64_t cw = std::max<std::int64_t>(1, std::min(2 * b, w));
    const std::int64_t ch = std::max<std::int64_t>(1, std::min(2 * b, h));
    return (px < cw || px + cw >= w) && (py < ch || py + ch >= h);
  }
  return px < b || py < b || px + b >= w || py + b >= h;
}

std::vector<BorderSample> collect_border_samples(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                 std::uint32_t height, const BackgroundRemovalSettings& settings) {
  std::vector<BorderSample> samples;
  if (!background_rgba_size_valid(rgba.size(), width, height)) return samples;
  samples.reserve(2 * (static_cast<std::size_t>(width) + height));
  const std::int32_t band = border_band_width(width, height);
  // The first pass skips fully transparent pixels, whose colour is not visible. Only if that
  // leaves nothing does the second pass accept them, so a border that is entirely transparent
  // still yields samples.
  for (const bool any_alpha : {false, true}) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (!border_pixel_selected(x, y, width, height, band, settings.sample_mode)) continue;
        const std::uint64_t index = static_cast<std::uint64_t>(y) * width + x;
        const std::uint8_t* px = rgba.data() + index * 4;
        if (!any_alpha && px[3] == 0) continue;
        BorderSample sample;
        sample.color = {px[0], px[1], px[2]};
        sample.lab = srgb_to_lab(sample.color);
        sample.pixel_index = index;
        samples.push_back(sample);
      }
    }
    if (!samples.empty()) break;
  }
  return samples;
}

// Groups samples by the top five bits of each channel, so near-equal colours share a bin: 250 and
// 255 both reduce to 31, while 247 falls into 30. Bins hold indices into the sample list, which
// must keep its order while they are in use.
std::map<std::uint32_t, std::vector<std::size_t>> bin_border_samples(const std::vector<BorderSample>& samples) {
  std::map<std::uint32_t, std::vector<std::size_t>> bins;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& c = samples[i].color;
    const std::uint32_t key = (static_cast<std::uint32_t>(c[0] >> 3) << 10) |
                              (static_cast<std::uint32_t>(c[1] >> 3) << 5) | static_cast<std::uint32_t>(c[2] >> 3);
    bins[key].push_back(i);
  }
  return bins;
}

// Takes the median of each channel separately, so the result may be a colour that no sample has,
// but a few outliers hardly move it. An even count picks the upper middle: 10, 20, 30, 40 gives
// 30. No members gives white.
std::array<std::uint8_t, 3> median_sample_color(const std::vector<BorderSample>& samples,
                                                const std::vector<std::size_t>& members) {
  std::array<std::uint8_t, 3> color = {255, 255, 255};
  if (members.empty()) return color;
  std::vector<std::uint8_t> values;
  values.reserve(members.size());
  for (std::size_t ch = 0; ch < 3; ++ch) {
    values.clear();
    for (const auto i : members) values.push_back(samples[i].color[ch]);
    std::sort(values.begin(), values.end());
    color[ch] = values[values.size() / 2];
  }
  return color;
}

BorderColorAnalysis analyze_border_colors(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, const BackgroundRemovalSettings& settings) {
  BorderColorAnalysis analysis;
  const auto samples = collect_border_samples(rgba, width, height, settings);
  if (samples.empty()) {
    analysis.reason = "no border samples";
    return analysis;
  }
  const auto bins = bin_border_samples(samples);
  // Points into the bins, which must outlive it. It cannot stay null, since a non-empty sample
  // list makes at least one bin.
  const std::vector<std::size_t>* dominant = nullptr;
  for (const auto& [key, members] : bins) {  // ascending keys: the lowest wins a tie
    if (dominant == nullptr || members.size() > dominant->size()) dominant = &members;
  }
  analysis.color = median_sample_color(samples, *dominant);
  analysis.lab = srgb_to_lab(analysis.color);
  analysis.dominant_fraction = static_cast<float>(dominant->size()) / static_cast<float>(samples.size());
  std::vector<float> distances;
  distances.reserve(samples.size());
  // Measures every sample, not just the dominant bin, so a second border colour covering more than
  // about five percent raises the 95th percentile and lowers the confidence.
  for (const auto& s : samples) distances.push_back(lab_distance(s.lab, analysis.lab));
  analysis.p95_distance = percentile_of(distances, 95.0f);
  analysis.tolerance = std::clamp(analysis.p95_distance + 4.0f, 6.0f, 60.0f);
  const float flatness = 1.0f - std::clamp(analysis.p95_distance / 35.0f, 0.0f, 1.0f);
  const float dominance = std::clamp((analysis.dominant_fraction - 0.35f) / 0.55f, 0.0f, 1.0f);
  // Mixes how tight the colours are with how far one bin prevails. A 95th percentile of 7 gives
  // flatness 0.8, and a fraction of 0.625 gives dominance 0.5, so confidence is 0.36 + 0.275 =
  // 0.635, which counts as flat.
  analysis.confidence = std::clamp(0.45f * flatness + 0.55f * dominance, 0.0f, 1.0f);
  analysis.reason = analysis.confidence >= 0.55f ? "dominant flat border color" : "complex or inconsistent border";
  return analysis;
}

// Expects settings that are already normalised, because choke, feather and minimum alpha are used
// as given. `method` only labels the result and gates the closing message; the manual colour is
// chosen by settings.mode. `prepared` may be null, and then the border is analysed here.
BackgroundRemovalResult remove_background_classical(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                    std::uint32_t height, const BackgroundRemovalSettings& settings,
                                                    BackgroundRemovalMode method, const BorderColorAnalysis* prepared) {
  BackgroundRemovalResult result;
  result.method = method;
  result.rgba = rgba;
  result.edge_choke_px = settings.edge_choke_px;
  result.min_edge_alpha = settings.min_edge_alpha;
  if (!background_rgba_size_valid(rgba.size(), width, height)) {
    result.error = "RGBA buffer size does not match image dimensions.";
    return result;
  }
  const std::size_t n = static_cast<std::size_t>(width) * height;

  BorderColorAnalysis model;
  // A manual colour wins over a prepared analysis, and its confidence of 1 keeps the
  // low-confidence message from appearing.
  if (settings.mode == BackgroundRemovalMode::manual_color && settings.has_manual_color) {
    model.color = settings.manual_color;
    model.lab = srgb_to_lab(model.color);
    model.confidence = 1.0f;
    model.dominant_fraction = 1.0f;
    model.p95_distance = 0.0f;
    model.tolerance = std::clamp(settings.tolerance, 1.0f, 120.0f);
    model.reason = "manual background color";
  } else if (prepared != nullptr) {
    model = *prepared;
  } else {
    model = analyze_border_colors(rgba, width, height, settings);
  }
  result.background_color = model.color;
  result.border_confidence = model.confidence;
  result.border_reason = model.reason;

  std::vector<float> distance(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* px = rgba.data() + i * 4;
    distance[i] = lab_distance(srgb_to_lab({px[0], px[1], px[2]}), model.lab);
  }

  // The automatic tolerance is measured again against the chosen colour, which may be a manual
  // one, using only border pixels that are not fully transparent. If there are none, the model's
  // own tolerance stands in.
  float m = 0.0f;
  if (settings.auto_tolerance) {
    const std::int32_t band = border_band_width(width, height);
    std::vector<float> band_distances;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        if (rgba[i * 4 + 3] != 0 && border_pixel_selected(x, y, width, height, band, settings.sample_mode)) {
          band_distances.push_back(distance[i]);
        }
      }
    }
    m = band_distances.empty() ? model.tolerance
                               : std::clamp(percentile_of(band_distances, 95.0f) + 4.0f, 6.0f, 80.0f);
  } else {
    m = std::clamp(settings.tolerance, 1.0f, 120.0f);
  }
  result.tolerance = m;
  // Width of the ramp from background to foreground, at least 1 so the division below is defined.
  // For m = 9 it is 4.5, so a distance of 11.25 gives a soft value of 0.5. For m = 120 the cap of
  // 140 shortens it to 20.
  const float w = std::max(1.0f, std::min(m + std::max(0.5f * m, 4.0f), 140.0f) - m);

  std::vector<std::uint8_t> candidate(n, 0);
  std::vector<float> soft(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // Fully transparent pixels are candidates whatever their stored colour, so the flood can cross
    // them.
    if (rgba[i * 4 + 3] == 0 || distance[i] <= m) candidate[i] = 255;
    soft[i] = std::clamp((distance[i] - m) / w, 0.0f, 1.0f);
  }

  // Background: candidates reachable from the border, breadth first.
  std::vector<std::uint8_t> background(n, 0);
  std::deque<std::size_t> queue;
  // Marks a pixel when it is queued, not when it is taken out, so each enters the queue at most
  // once. This also makes the corners, which both border loops visit, harmless.
  const auto seed = [&](std::size_t i) {
    if (candidate[i] != 0 && background[i] == 0) {
      background[i] = 1;
      queue.push_back(i);
    }
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    seed(x);
    seed(static_cast<std::size_t>(height - 1) * width + x);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    seed(static_cast<std::size_t>(y) * width);
    seed(static_cast<std::size_t>(y) * width + width - 1);
  }
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    // Column and row are recovered so the flood stops at the row ends; a bare i + 1 would step
    // from the last column into the next row.
    const std::uint32_t x = static_cast<std::uint32_t>(i % width);
    const std::uint32_t y = static_cast<std::uint32_t>(i / width);
    if (x + 1 < width) seed(i + 1);
    if (x > 0) seed(i - 1);
    if (y + 1 < height) seed(i + width);
    if (y > 0) seed(i - width);
  }
  // Also removes candidates the flood could not reach, such as the background enclosed by a
  // ring-shaped letter. When this is off, such areas remain in the initial keep mask.
  if (settings.remove_holes) {
    for (std::size_t i = 0; i < n; ++i) {
      if (candidate[i] != 0) background[i] = 1;
    }
  }

  std::vector<std::uint8_t> keep(n);
  for (std::size_t i = 0; i < n; ++i) keep[i] = background[i] != 0 ? 0 : 255;
  // Hints go in before the clean-up so that speck, hole and component decisions see the user's
  // corrections.
  apply_hint_mask_to_mask(keep, &soft, settings, width, height);
  if (settings.remove_specks) remove_mask_specks(keep, width, height, settings.max_speck_pixels);
  if (settings.fill_holes) fill_mask_holes(keep, width, height, settings.max_hole_pixels);
  if (settings.keep_largest) keep_largest_mask_component(keep, width, height);
  erode_mask(keep, width, height, settings.edge_choke_px);
  // Applied a second time because the clean-up and the erosion may have changed hinted pixels. The
  // removed mask is derived only after this, so it stays the exact complement of the keep mask.
  const std::size_t rehinted = apply_hint_mask_to_mask(keep, &soft, settings, width, height);
  if (rehinted > 0) Logger::info("Background removal hint mask applied: method=classical pixels=", rehinted);

  std::vector<std::uint8_t> removed(n);
  for (std::size_t i = 0; i < n; ++i) removed[i] = keep[i] == 0 ? 255 : 0;

  const std::int32_t r = settings.edge_feather_px;
  const bool hard = settings.alpha_mode == BackgroundEdgeMode::hard_binary;
  // True if a removed pixel or the outside of the image lies within a disc of radius r. At r = 1
  // only the four direct neighbours count, since a diagonal has 1 + 1 > 1. A subject touching the
  // frame is therefore treated as an edge there.
  const auto is_edge = [&](std::int64_t x, std::int64_t y) {
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      for (std::int64_t dx = -r; dx <= r; ++dx) {
        if ((dx == 0 && dy == 0) || dx * dx + dy * dy > static_cast<std::int64_t>(r) * r) continue;
        const std::int64_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) return true;
        if (keep[static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx)] == 0) return true;
      }
    }
    return false;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      std::uint8_t* px = result.rgba.data() + i * 4;
      if (keep[i] == 0) {
        // The colour is cleared along with the alpha, so the old background does not survive in
        // hidden pixels.
        px[0] = px[1] = px[2] = px[3] = 0;
        continue;
      }
      // Hard mode makes every kept pixel opaque at this step, including those that were partly
      // transparent in the input.
      if (hard) {
        px[3] = 255;
        continue;
      }
      const std::int32_t g = (r > 0 && is_edge(x, y)) ? soft_edge_alpha(soft[i], settings.min_edge_alpha) : 255;
      const std::int32_t a = px[3];
      // Partial input alpha is raised to the minimum but never above the edge value. With a
      // minimum of 191, an input of 100 inside the subject becomes 191, and an input of 230 on an
      // edge worth 200 becomes 200. Kept pixels with input alpha 0 or 255 take the edge value
      // directly.
      if (a != 0 && a != 255) {
        px[3] = static_cast<std::uint8_t>(std::min(g, std::max(a, settings.min_edge_alpha)));
      } else {
        px[3] = static_cast<std::uint8_t>(g);
      }
    }
  }
  // Runs before the statistics and the alpha layer are taken, so both describe the finished image.
  // It still needs the soft plane, which is why that is moved into the result only afterwards.
  finish_background_alpha(result.rgba, width, height, settings, &soft);
  result.alpha_stats =
      count_background_alpha(result.rgba, width, height, settings.alpha_mode, settings.min_edge_alpha);

  std::vector<std::uint8_t> alpha(n);
  for (std::size_t i = 0; i < n; ++i) alpha[i] = result.rgba[i * 4 + 3];
  result.keep_mask = std::move(keep);
  result.removed_mask = std::move(removed);
  result.probability = std::move(soft);
  // The first layer is the raw colour match from before the flood, hints and clean-up, so it can
  // differ from the inverse of the keep mask.
  result.layers = {std::move(candidate), std::move(alpha)};
  result.provider = "classical_flat_background";
  result.success = true;
  // Only automatic mode adds this note, and only below 0.35; a confidence between 0.35 and 0.55
  // passes without one even though the border was judged complex.
  if (result.border_confidence < 0.35f && method == BackgroundRemovalMode::automatic) {
    result.messages.push_back(
        "Auto mode fell back to classical removal on a complex border because AI removal is unavailable.");
  }
  return result;
}

}  // namespace qor
