/*
 * Sets up the screening engine and holds its floating-point resampling. The constructor repairs
 * the configuration, prepares the quantization tables and creates the mask cache from the repaired
 * values. Two predicates decide per channel which choke applies, both relying on is_white_channel.
 * For resampling, ensure_x_resample_table must run before resample_row_box, which reads the spans
 * and weights it leaves in the engine; vertical_box_row then averages such rows vertically and
 * needs no engine state.
 */
#include "rip/screening/rip_engine.h"

#include "core/logger.h"
#include "rip/screening/screen_rule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qor {
namespace {

std::vector<float> identity_lut() {
  std::vector<float> t(256);
  for (int j = 0; j < 256; ++j) t[static_cast<std::size_t>(j)] = static_cast<float>(j);
  return t;
}

// Works on a copy. Zero resolutions or channel counts throw, since nothing sensible can replace
// them, while missing or malformed tables are filled in.
RipEngineConfig repaired(const RipEngineConfig& in) {
  RipEngineConfig c = in;
  if (c.src_dpi == 0 || c.x_dpi == 0 || c.y_dpi == 0)
    throw std::invalid_argument("RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  if (c.n_channels == 0) throw std::invalid_argument("RipEngine: n_channels must be > 0");
  if (c.linear_lut.empty()) {
    // Built-in ink curves for C, M, Y, K when the job brings none.
    const float curves[4][2] = {{220.0f, 1.2f}, {220.0f, 1.2f}, {190.0f, 1.4f}, {150.0f, 1.5f}};
    // Entry j is ag[0] * (j / 255)^ag[1], so the first curve rises from 0 to 220. Channels beyond
    // these four get the identity table below.
    for (const auto& ag : curves) {
      std::vector<float> t(256);
      for (int j = 0; j < 256; ++j)
        t[static_cast<std::size_t>(j)] = ag[0] * std::pow(static_cast<float>(j) / 255.0f, ag[1]);
      c.linear_lut.push_back(std::move(t));
    }
  }
  while (c.linear_lut.size() < c.n_channels) c.linear_lut.push_back(identity_lut());
  for (std::uint32_t ch = 0; ch < c.n_channels; ++ch) {
    auto& t = c.linear_lut[ch];
    if (t.size() == 256) {
      // Finiteness is tested first because std::clamp would let a NaN through.
      for (float& v : t) v = std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f;
    } else {
      Logger::warn("RipEngine: linear_lut channel ", ch, " has ", t.size(),
                   " values; replacing with identity 256-entry LUT");
      t = identity_lut();
    }
  }
  return c;
}

// Rounds the larger of the two counts up to 6, 9 or 12 and leaves larger ones alone: 4 masks and 7
// channels give 9.
MaskCacheParams mask_params_for(const RipEngineConfig& c) {
  MaskCacheParams p = c.mask_params;
  std::uint32_t n = std::max(p.n_masks, c.n_channels);
  if (n <= 6) n = 6;
  else if (n <= 9) n = 9;
  else if (n <= 12) n = 12;
  p.n_masks = n;
  return p;
}

// The quantization tables must exist before any engine screens.
const RipEngineConfig& with_tables(const RipEngineConfig& c) {
  // Returning the argument lets this call sit in the constructor's initializer list, ahead of the
  // members that follow.
  init_screening_quantization_tables();
  return c;
}

}  // namespace

// masks_ is built from config_, so config_ has to be declared before it in the class: members are
// initialised in declaration order.
RipEngine::RipEngine(const RipEngineConfig& config)
    : config_(repaired(with_tables(config))), masks_(mask_params_for(config_), config_.mask_dir) {}

bool RipEngine::is_white_channel(std::int32_t channel) const {
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= config_.n_channels) return false;
  // Without codes the position decides: of 5 channels only index 4 is white, and of 4 channels
  // none is.
  if (config_.channel_codes.empty()) return config_.n_channels > 4 && channel >= 4;
  const auto idx = static_cast<std::size_t>(channel);
  // A channel past the end of the code list counts as not white.
  return idx < config_.channel_codes.size() && config_.channel_codes[idx] == 4;
}

// Concerns the non-white channels; use_adaptive_white_choke is its counterpart for white ones, so
// the two never both hold for a channel.
bool RipEngine::use_device_domain_choke(std::int32_t channel, const std::uint8_t* edge_plane) const {
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= config_.n_channels) return false;
  return !is_white_channel(channel) && config_.white_choke_enabled && config_.choke_amount_px_at_300 > 0.0f &&
         (config_.adaptive_white_choke == 1 || config_.white_choke_strategy == 2) && edge_plane != nullptr;
}

// The pointer is tested before its fields are read, and a keep plane whose size does not match the
// context's turns the choke off.
bool RipEngine::use_adaptive_white_choke(std::int32_t channel, const ChokeContext* choke) const {
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= config_.n_channels) return false;
  return is_white_channel(channel) && config_.white_choke_enabled && config_.choke_amount_px_at_300 > 0.0f &&
         config_.adaptive_white_choke == 1 && choke != nullptr && choke->adaptive &&
         choke->white_keep.size() == choke->plane_size();
}

// Rebuilds only when a width changes; the resolutions come from config_ and are not compared.
void RipEngine::ensure_x_resample_table(std::uint32_t source_width, std::uint32_t device_width) {
  if (source_width == x_table_source_width_ && device_width == x_table_device_width_ &&
      x_spans_.size() == device_width)
    return;
  build_x_resample_table(source_width, device_width);
}

void RipEngine::build_x_resample_table(std::uint32_t source_width, std::uint32_t device_width) {
  const float e = static_cast<float>(config_.src_dpi) / static_cast<float>(config_.x_dpi);
  x_spans_.assign(device_width, BoxSpan{});
  x_weights_.clear();
  // An interval of length e touches at most ceil(e) + 1 pixels, so this normally spares the vector
  // from growing.
  x_weights_.reserve(static_cast<std::size_t>(device_width) * (static_cast<std::size_t>(std::ceil(e)) + 1));
  x_table_source_width_ = source_width;
  x_table_device_width_ = device_width;
  const float sw = static_cast<float>(source_width);
  for (std::uint32_t i = 0; i < device_width; ++i) {
    const float a = std::clamp(static_cast<float>(i) * e, 0.0f, sw);
    const float b = std::clamp(static_cast<float>(i + 1) * e, 0.0f, sw);
    BoxSpan& s = x_spans_[i];
    // Set before the empty check, so a column without pixels still has a valid offset beside its
    // count of 0.
    s.weight_offset = x_weights_.size();
    if (!(a < b)) continue;
    const std::int32_t first = std::max(0, static_cast<std::int32_t>(std::floor(a)));
    const std::int32_t count =
        std::max(0, std::min(static_cast<std::int32_t>(std::ceil(b)), static_cast<std::int32_t>(source_width)) - first);
    s.first = first;
    s.count = count;
    for (std::int32_t j = first; j < first + count; ++j) {
      const float jf = static_cast<float>(j);
      // Overlap divided by the clipped length, so a column's weights sum to about 1. With e = 1.5,
      // column 1 covers 1.5 to 3.0 and weighs pixels 1 and 2 by 1/3 and 2/3.
      x_weights_.push_back(std::max(0.0f, std::min(b, jf + 1.0f) - std::max(a, jf)) / (b - a));
    }
  }
}

// The channel's curve is applied to each source pixel before averaging, so the mean is taken over
// curve values, not raw ones.
void RipEngine::resample_row_box(const std::uint8_t* source_row, float* out, std::uint32_t device_width,
                                 std::int32_t channel) const {
  const float* t = lut(channel).data();
  const std::uint32_t n = std::min<std::uint32_t>(device_width, static_cast<std::uint32_t>(x_spans_.size()));
  for (std::uint32_t i = 0; i < n; ++i) {
    const BoxSpan& s = x_spans_[i];
    const float* w = x_weights_.data() + s.weight_offset;
    float sum = 0.0f;
    for (std::int32_t k = 0; k < s.count; ++k) sum += t[source_row[s.first + k]] * w[k];
    // Rounding in the weights can carry a full row slightly past 255.
    out[i] = std::clamp(sum, 0.0f, 255.0f);
  }
  // Columns the table does not cover become 0 instead of staying unwritten.
  for (std::uint32_t i = n; i < device_width; ++i) out[i] = 0.0f;
}

// Averages the source rows under one device row. With scale 2 and row_offset 100, device row 50
// covers 0 to 2 and takes half of rows 0 and 1 each.
void RipEngine::vertical_box_row(const float* rows, std::uint32_t source_rows, std::uint32_t device_width,
                                 std::uint32_t device_row, float scale, float row_offset, float* out) {
  const float count = static_cast<float>(source_rows);
  const float y0 = std::clamp(static_cast<float>(device_row) * scale - row_offset, 0.0f, count);
  const float y1 = std::clamp(static_cast<float>(device_row + 1) * scale - row_offset, 0.0f, count);
  const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(y0)));
  const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(y1)), source_rows) - 1;
  // A device row wholly outside the given rows collapses to an empty interval after clamping and
  // yields zeros.
  if (!(y1 > y0) || first > last) {
    std::fill(out, out + device_width, 0.0f);
    return;
  }
  const float* r = rows + static_cast<std::size_t>(first) * device_width;
  if (first == last) {
    std::copy(r, r + device_width, out);
    return;
  }
  std::fill(out, out + device_width, 0.0f);
  const float span = y1 - y0;
  for (std::int64_t j = first; j <= last; ++j, r += device_width) {
    const float jf = static_cast<float>(j);
    // Dividing by the clipped span keeps the mean at full strength where a device row is cut by
    // the strip's edge.
    const float w = std::max(0.0f, std::min(y1, jf + 1.0f) - std::max(y0, jf)) / span;
    for (std::uint32_t x = 0; x < device_width; ++x) out[x] += r[x] * w;
  }
}

}  // namespace qor
