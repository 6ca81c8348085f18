/*
 * Predicts a background removal mask with an ONNX model, in one pass over the whole image and, for
 * large images on the "ben2" model, further passes over full-resolution tiles. The first mask
 * shows where edges are uncertain; only tiles touching that zone are run, and their values are
 * blended into the first mask by weight. AiBackgroundRemovalProvider::predict_mask obtains the
 * session, sorts failures and may retry once on the CPU. The output mask is assigned only just
 * before success is returned, so a failure or cancellation leaves the caller's buffer as it was.
 */
#include "ai/background/mask_prediction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/background/ai_inference.h"
#include "ai/background/background_removal_provider.h"
#include "ai/background/gpu_device_request.h"
#include "ai/background/onnx_runtime_calls.h"
#include "ai/background/onnx_session_cache.h"
#include "core/ascii_text.h"
#include "core/logger.h"

namespace qor {

namespace {

constexpr const char* kPredictionCancelled = "AI background removal cancelled.";
// The first mask enters the blend as if it were two full-weight tiles, so a single tile can shift
// a pixel by at most a third of the difference.
constexpr float kGlobalContextWeight = 2.0f;
// Keeps a tile contributing at its inner borders, where the ramp falls to zero.
constexpr float kMinimumTileWeight = 0.02f;

// Overlap between neighbouring tiles, always smaller than the tile so that the origins advance. A
// tile of 64 gets 16, one of 256 gets the minimum 96, and one of 1024 gets 128.
std::uint32_t tile_overlap(std::uint32_t t) {
  if (t <= 1) return 0;
  const std::uint32_t o = t < 128 ? std::max<std::uint32_t>(t / 4, 1) : std::clamp<std::uint32_t>(t / 8, 96, 256);
  return std::min(o, t - 1);
}

bool prediction_cancelled(const BackgroundRemovalSettings& s) { return s.cancel_check && s.cancel_check(); }

// Steps 3 to 13 of a prediction on one session: false with a message, or an
// exception for the caller's failure handling.
bool predict_with_session(const AiModelDescriptor& descriptor, const CachedOnnxSession& session,
                          const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                          const BackgroundRemovalSettings& s, std::vector<float>& mask, std::string& error) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    error = "RGBA buffer size does not match image dimensions.";
    return false;
  }
  std::vector<float> global;
  // The global pass treats the whole image as tile 1 of 1 at origin 0,0. Its mask is the result
  // whenever no refinement follows.
  if (!run_ben2_tiled_inference(descriptor, session, rgba, width, height, s, std::string("global"), 1, 1, 0, 0, global,
                                &error)) {
    return false;
  }
  const TilePlan plan = descriptor.id == "ben2"
                            ? plan_refinement_tiles(width, height, session.input_width, session.input_height)
                            : TilePlan{};
  if (!plan.tiled) {
    mask = std::move(global);
    return true;
  }
  if (prediction_cancelled(s)) {
    error = kPredictionCancelled;
    return false;
  }
  // The margin around uncertain edges grows with the image: a longer side of 6000 gives 23 pixels,
  // while sides below 4352 stay at 16.
  const std::uint32_t radius = std::clamp<std::uint32_t>(std::max(width, height) >> 8, 16, 64);
  const std::vector<std::uint8_t> zone = build_refinement_zone(global, width, height, s, radius);
  const std::uint64_t refinement_pixels = static_cast<std::uint64_t>(std::count(zone.begin(), zone.end(), 1));
  if (refinement_pixels == 0) {
    Logger::warn("Background removal ONNX tiled inference skipped: global mask has no stable edge refinement zone.");
    mask = std::move(global);
    return true;
  }
  // result and weight together hold a running weighted average per pixel. Pixels outside the zone
  // keep the global value, because the tile loop skips them.
  std::vector<float> result = global;
  std::vector<float> weight(result.size(), 0.0f);
  for (std::size_t p = 0; p < zone.size(); ++p) {
    if (zone[p]) weight[p] = kGlobalContextWeight;
  }

  std::vector<RefinementTile> tiles;
  for (const std::uint32_t y : plan.y_origins) {
    for (const std::uint32_t x : plan.x_origins) {
      // The tile is cut at the image border. Its zone pixels are counted by the exact value 1, so
      // the zone must hold only 0 and 1.
      RefinementTile t{x, y, std::min(plan.tile_width, width - x), std::min(plan.tile_height, height - y), 0};
      for (std::uint32_t j = 0; j < t.height; ++j) {
        const std::uint8_t* row = zone.data() + static_cast<std::size_t>(y + j) * width + x;
        t.zone_pixels += static_cast<std::uint64_t>(std::count(row, row + t.width, 1));
      }
      if (t.zone_pixels != 0) tiles.push_back(t);
    }
  }
  const std::size_t candidates = plan.x_origins.size() * plan.y_origins.size();
  if (tiles.empty()) {
    mask = std::move(global);
    return true;
  }
  Logger::info("Background removal AI tiled pass started: tiles=", tiles.size(), "/", candidates, " source=", width,
               "x", height, " tile=", plan.tile_width, "x", plan.tile_height);
  Logger::debug("Background removal ONNX tiled inference start: model=", descriptor.name, " source=", width, "x",
                height, " model_tensor=", session.input_width, "x", session.input_height, " tile=", plan.tile_width,
                "x", plan.tile_height, " overlap=", plan.overlap_x, "x", plan.overlap_y, " tiles=", tiles.size(),
                " candidate_tiles=", candidates, " refinement_radius=", radius,
                " refinement_pixels=", refinement_pixels, " global_context_weight=", 2);

  std::vector<std::uint8_t> buffer;
  std::vector<float> tile_mask;
  for (std::size_t k = 0; k < tiles.size(); ++k) {
    const RefinementTile& t = tiles[k];
    // Cancellation is polled before each tile, so a running inference finishes first. Tiles
    // already blended are discarded with the local result.
    if (prediction_cancelled(s)) {
      error = kPredictionCancelled;
      return false;
    }
    // The model wants a contiguous image, so the tile's rows are copied out of the wider source.
    // Both buffers are reused from tile to tile.
    buffer.resize(static_cast<std::size_t>(t.width) * t.height * 4);
    for (std::uint32_t j = 0; j < t.height; ++j) {
      const std::uint8_t* src = rgba.data() + (static_cast<std::size_t>(t.y + j) * width + t.x) * 4;
      std::copy(src, src + static_cast<std::size_t>(t.width) * 4, buffer.data() + static_cast<std::size_t>(j) * t.width * 4);
    }
    if (!run_ben2_tiled_inference(descriptor, session, buffer, t.width, t.height, s, std::string("tile"), k + 1,
                                  tiles.size(), static_cast<std::int32_t>(t.x), static_cast<std::int32_t>(t.y),
                                  tile_mask, &error)) {
      return false;
    }
    // The blend below indexes tile_mask by tile width and height, so a wrong size must stop here.
    if (tile_mask.size() != static_cast<std::size_t>(t.width) * t.height) {
      error = "AI tiled model output mask resize failed.";
      return false;
    }
    for (std::uint32_t j = 0; j < t.height; ++j) {
      const float wy = refinement_edge_weight(j, t.height, plan.overlap_y, t.y, height);
      for (std::uint32_t i = 0; i < t.width; ++i) {
        const std::size_t p = static_cast<std::size_t>(t.y + j) * width + t.x + i;
        if (!zone[p]) continue;
        const float wx = refinement_edge_weight(i, t.width, plan.overlap_x, t.x, width);
        const float wt = std::max(wx * wy, kMinimumTileWeight);
        const float v = std::clamp(tile_mask[static_cast<std::size_t>(j) * t.width + i], 0.0f, 1.0f);
        // Weighted mean of the tile value and all that came before. With a global value of 0.4 at
        // weight 2 and a tile value of 1.0 at weight 1, the result is (1.0 + 0.8) / 3 = 0.6 and
        // the weight becomes 3. Since the weight accumulates, overlapping tiles count by their own
        // weights and not by their order.
        result[p] = std::clamp((wt * v + weight[p] * result[p]) / (wt + weight[p]), 0.0f, 1.0f);
        weight[p] += wt;
      }
    }
  }
  Logger::info("Background removal AI tiled pass done: tiles=", tiles.size());
  const MaskStats stats = mask_statistics(result.data(), result.size());
  Logger::debug("Background removal ONNX tiled inference done: model=", descriptor.name, " tiles=", tiles.size(),
                " candidate_tiles=", candidates, " refinement_pixels=", refinement_pixels, " pixels=", result.size(),
                " finite=", stats.finite, " nonfinite=", stats.nonfinite, " min=", stats.min, " max=", stats.max,
                " mean=", stats.mean);
  mask = std::move(result);
  return true;
}

}  // namespace

// Start positions that cover the length without running past its end. For length 2500, tile 1024
// and overlap 128 the step is 896, giving 0, 896 and then 1476: the last tile is pulled back to
// end at the border, so it may overlap its neighbour by more than asked.
std::vector<std::uint32_t> tile_origins(std::uint32_t length, std::uint32_t tile, std::uint32_t overlap) {
  if (length == 0 || tile == 0) return {};
  if (tile >= length) return {0};
  std::uint32_t step = overlap < tile ? tile - overlap : tile;
  if (step < 2) step = 1;
  std::vector<std::uint32_t> origins{0};
  std::uint64_t next = step;
  while (next + tile < length && next <= std::numeric_limits<std::uint32_t>::max()) {
    origins.push_back(static_cast<std::uint32_t>(next));
    next += step;
  }
  if (origins.back() != length - tile) origins.push_back(length - tile);
  return origins;
}

// Starts with tiles of the model's input size and enlarges them until at most 16 cover the image.
// An image that fits the input in both directions needs no plan.
TilePlan plan_refinement_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t input_width,
                               std::uint32_t input_height) {
  if (width == 0 || height == 0 || input_width == 0 || input_height == 0 ||
      (input_width >= width && input_height >= height)) {
    return {};
  }
  std::uint32_t tw = std::min(input_width, width);
  std::uint32_t th = std::min(input_height, height);
  const std::uint32_t gx = std::max<std::uint32_t>(input_width / 2, 128);
  const std::uint32_t gy = std::max<std::uint32_t>(input_height / 2, 128);
  for (;;) {
    TilePlan plan;
    plan.tile_width = tw;
    plan.tile_height = th;
    plan.overlap_x = tile_overlap(tw);
    plan.overlap_y = tile_overlap(th);
    plan.x_origins = tile_origins(width, tw, plan.overlap_x);
    plan.y_origins = tile_origins(height, th, plan.overlap_y);
    const std::size_t product = plan.x_origins.size() * plan.y_origins.size();
    // For a 6000x4000 image and a 1024x1024 input, the first round needs 7 x 5 = 35 tiles; growing
    // both sides by 512 to 1536 gives 5 x 3 = 15. Growth is at least 128 per round and stops at
    // the image size, so the loop ends.
    if (product <= 16 || (tw == width && th == height)) {
      plan.tiled = product > 1;
      return plan;
    }
    th = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{th} + gy, height));
    tw = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{tw} + gx, width));
  }
}

// Grows the set pixels by a square of side 2 * radius + 1, done as one pass along the rows and one
// along the columns. The sliding count makes the cost independent of the radius. Any non-zero
// input byte counts as set, and the output holds only 0 and 1.
std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& zone, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t radius) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (zone.size() != n) return {};
  if (radius == 0) return zone;
  const std::int64_t r = radius;
  // One line of `count` bytes `stride` apart: set where any set byte lies within r.
  const auto dilate_line = [r](const std::uint8_t* in, std::uint8_t* out, std::int64_t count, std::size_t stride) {
    std::int64_t window = 0;  // set bytes in [i - r, i + r]
    for (std::int64_t i = 0; i < std::min(r, count); ++i) window += in[i * stride] != 0;
    for (std::int64_t i = 0; i < count; ++i) {
      if (i + r < count) window += in[(i + r) * stride] != 0;
      if (i - r - 1 >= 0) window -= in[(i - r - 1) * stride] != 0;
      out[i * stride] = window > 0 ? 1 : 0;
    }
  };
  std::vector<std::uint8_t> rows(n, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    dilate_line(zone.data() + static_cast<std::size_t>(y) * width, rows.data() + static_cast<std::size_t>(y) * width,
                width, 1);
  }
  std::vector<std::uint8_t> out(n, 0);
  for (std::uint32_t x = 0; x < width; ++x) dilate_line(rows.data() + x, out.data() + x, height, width);
  return out;
}

// Marks both pixels of each uncertain horizontal or vertical neighbour pair, then widens the marks
// by the radius. A mask of the wrong size gives an empty zone, which makes the caller keep the
// global mask.
std::vector<std::uint8_t> build_refinement_zone(const std::vector<float>& mask, std::uint32_t width,
                                                std::uint32_t height, const BackgroundRemovalSettings& s,
                                                std::uint32_t radius) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> zone(n, 0);
  if (mask.size() != n) return zone;
  // The limit of 0.998 leaves room for hi to exceed lo by 0.001 and still stay below 1. std::clamp
  // on the next lines requires its bounds in order.
  const float lo = std::clamp(s.soft_alpha_low, 0.0f, 0.998f);
  float hi = s.soft_alpha_high > 1.0f ? 1.0f : s.soft_alpha_high;
  hi = std::max(hi, lo + 0.001f);
  const float mid = std::clamp(s.ai_threshold, lo, hi);
  const auto uncertain_edge = [&](float a, float b) {
    a = std::clamp(a, 0.0f, 1.0f);
    b = std::clamp(b, 0.0f, 1.0f);
    // A pair counts when it straddles the threshold or touches the soft band, and its values
    // differ by at least 0.01. With a band of 0.1 to 0.9 and threshold 0.5, 0.45 beside 0.55 is
    // marked; 0.500 beside 0.505 is too flat, and 0.95 beside 0.99 lies outside the band.
    const bool sides_differ = (a >= mid) != (b >= mid);
    const bool in_band = (a >= lo && a <= hi) || (b >= lo && b <= hi);
    return (sides_differ || in_band) && std::fabs(a - b) >= 0.01f;
  };
  bool any = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * width + x;
      if (x + 1 < width && uncertain_edge(mask[p], mask[p + 1])) {
        zone[p] = zone[p + 1] = 1;
        any = true;
      }
      if (y + 1 < height && uncertain_edge(mask[p], mask[p + width])) {
        zone[p] = zone[p + width] = 1;
        any = true;
      }
    }
  }
  return any ? dilate_mask(zone, width, height, radius) : zone;
}

// Fades a tile out towards borders it shares with other tiles, so that seams do not show as steps.
// Borders on the image edge keep full weight, since no neighbour covers them. With overlap 128,
// pixel 32 from an inner left border weighs 0.25.
float refinement_edge_weight(std::uint32_t position, std::uint32_t tile_length, std::uint32_t overlap,
                             std::uint32_t origin, std::uint32_t image_length) {
  if (overlap == 0) return 1.0f;
  const auto ramp = [overlap](float distance) { return std::clamp(distance / static_cast<float>(overlap), 0.0f, 1.0f); };
  float w = origin > 0 ? ramp(static_cast<float>(position)) : 1.0f;
  if (std::uint64_t{origin} + tile_length < image_length) {
    w = std::min(w, ramp(static_cast<float>(tile_length) - static_cast<float>(position) - 1.0f));
  }
  return w;
}

// A plain substring search on the lower-cased message. predict_mask uses the answer to decide on
// dropping the session and on the CPU retry, so adding a word widens both.
bool classify_onnx_gpu_error(const std::string& text) {
  const std::string lower = to_lower_ascii(text);
  for (const char* word : {"windows ml", "winml", "directml", "dml", "gpu", "not enough memory", "out of memory",
                           "alloc_failed"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool AiBackgroundRemovalProvider::predict_mask(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                               std::uint32_t height, const BackgroundRemovalSettings& settings,
                                               std::vector<float>& mask, std::string* error) {
  const BackgroundRemovalSettings s = normalize_background_removal_settings(settings);
  // Set afresh on each call, so a CPU fallback in an earlier call does not stick.
  descriptor_.device = normalize_gpu_device_request(s.device);
  const bool auto_mode = descriptor_.device == "auto";
  const auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };

  std::string failure;
  CachedOnnxSessionHandle session = get_cached_onnx_session(descriptor_, descriptor_.device, &failure);
  const bool no_session = session == nullptr;
  if (!no_session) {
    try {
      std::string step_error;
      // A false return is final and goes straight to the caller. Only exceptions reach the GPU
      // failure handling below.
      if (predict_with_session(descriptor_, *session, rgba, width, height, s, mask, step_error)) return true;
      return fail(step_error);
    } catch (const OnnxRuntimeError& e) {
      failure = std::string("ONNX Runtime error: ") + e.what();
    } catch (const std::exception& e) {
      failure = std::string("AI inference failed: ") + e.what();
    }
    // Checked before the retry, so a cancelled job does not start over on the CPU.
    if (prediction_cancelled(s)) return fail(kPredictionCancelled);
  }
  // Without a session only the message can tell; with one, the session must also have run on the
  // Windows ML provider, so a CPU error that mentions a GPU word is not misjudged.
  const bool gpu_failure = no_session ? classify_onnx_gpu_error(failure)
                                      : session->execution_provider == kWindowsMlExecutionProvider &&
                                            classify_onnx_gpu_error(failure);
  // A broken GPU session is never handed out again.
  if (!no_session && gpu_failure) clear_onnx_session_cache_entry(descriptor_.model_path, session, failure);
  if (auto_mode && gpu_failure) {
    Logger::warn(no_session ? "Background removal ONNX accelerated session failed in auto mode; retrying on CPU: "
                            : "Background removal ONNX accelerated inference failed in auto mode; retrying on CPU: ",
                 failure);
    // The retry asks for "cpu" explicitly, so auto_mode is false in the nested call and it cannot
    // recurse again. This call's session handle is released first, so it is not held while the CPU
    // session runs.
    BackgroundRemovalSettings on_cpu = s;
    on_cpu.device = "cpu";
    descriptor_.device = "cpu";
    session.reset();
    return predict_mask(rgba, width, height, on_cpu, mask, error);
  }
  return fail(failure);
}

}  // namespace qor
