// Reduction of a frame for the scaled decode: area averaging (each output
// pixel the mean of the source area it covers, partial pixels weighted by
// their share) streamed row by row, or nearest-neighbour sampling. Either one
// holds a few source rows besides the caller's output.

#include "imaging/wic/internal/wic_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qor {
namespace {

// Source rows fetched per copy, so a codec is asked for bands, not single rows.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

std::uint32_t band_rows_for(std::uint32_t width) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / (std::size_t{width} * 4)));
}

// Reads a source strictly downwards in bands.
class BandReader {
 public:
  explicit BandReader(WicBitmapSource& source)
      : src_(source), rows_(std::min(band_rows_for(source.width()), source.height())),
        band_(std::size_t{source.width()} * 4 * rows_) {}

  // Row y of the source, or null when the source fails.
  const std::uint8_t* row(std::uint32_t y) {
    if (!(y >= top_ && y < top_ + count_)) {
      top_ = y;
      count_ = std::min(rows_, src_.height() - y);
      const std::uint32_t stride = src_.width() * 4;
      if (!src_.copy_pixels({0, y, src_.width(), count_}, stride, static_cast<std::uint32_t>(band_.size()),
                            band_.data())) {
        count_ = 0;
        return nullptr;
      }
    }
    return band_.data() + std::size_t{y - top_} * src_.width() * 4;
  }

 private:
  WicBitmapSource& src_;
  std::uint32_t rows_;
  std::vector<std::uint8_t> band_;
  std::uint32_t top_ = 0;
  std::uint32_t count_ = 0;
};

// One output pixel's share of the source along one axis.
struct AxisTaps {
  std::vector<std::uint32_t> first;   // first source index per output index
  std::vector<std::uint32_t> count;   // taps per output index
  std::vector<float> weight;          // flattened, summing to 1 per output index
};

// Output i covers [i * src / dst, (i + 1) * src / dst). The bounds are exact
// integers divided once, so shared edges compare equal.
double edge(std::uint64_t i, std::uint32_t src, std::uint32_t dst) {
  return static_cast<double>(i * src) / dst;
}

AxisTaps area_taps(std::uint32_t src, std::uint32_t dst) {
  AxisTaps t;
  t.first.resize(dst);
  t.count.resize(dst);
  const double span = static_cast<double>(src) / dst;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double a = edge(i, src, dst), b = edge(i + 1u, src, dst);
    const auto s0 = static_cast<std::uint32_t>(std::floor(a));
    const auto s1 = std::min<std::uint32_t>(src, static_cast<std::uint32_t>(std::ceil(b)));
    t.first[i] = s0;
    t.count[i] = s1 - s0;
    for (std::uint32_t s = s0; s < s1; ++s) {
      const double overlap = std::min<double>(b, s + 1.0) - std::max<double>(a, s);
      t.weight.push_back(static_cast<float>(overlap / span));
    }
  }
  return t;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

class AreaScaler final : public WicBitmapSource {
 public:
  AreaScaler(std::unique_ptr<WicBitmapSource> owned, WicBitmapSource& source, std::uint32_t w, std::uint32_t h)
      : owned_(std::move(owned)), src_(source), w_(w), h_(h), xtaps_(area_taps(source.width(), w)) {}

  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }

  bool copy_pixels(const WicRect& r, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override {
    if (!wic_copy_fits(w_, h_, r, stride, size)) return false;
    const std::uint32_t sh = src_.height();
    BandReader reader(src_);
    std::vector<float> hrow(std::size_t{w_} * 4), acc(std::size_t{w_} * 4, 0.0f);
    const double span = static_cast<double>(sh) / h_;
    std::uint32_t oy = r.y;
    const auto sy0 = static_cast<std::uint32_t>(std::floor(edge(r.y, sh, h_)));
    for (std::uint32_t sy = sy0; sy < sh && oy < r.y + r.height; ++sy) {
      const std::uint8_t* row = reader.row(sy);
      if (row == nullptr) return false;
      reduce_row(row, hrow.data());
      while (oy < r.y + r.height) {
        const double a = edge(oy, sh, h_), b = edge(oy + 1ull, sh, h_);
        const double overlap = std::min<double>(b, sy + 1.0) - std::max<double>(a, sy);
        if (overlap > 0) {
          const auto k = static_cast<float>(overlap / span);
          for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += hrow[i] * k;
        }
        if (b > sy + 1.0) break;  // this output row continues in the next source row
        std::uint8_t* out = buffer + std::size_t{oy - r.y} * stride;
        const float* a_row = acc.data() + std::size_t{r.x} * 4;
        for (std::size_t i = 0; i < std::size_t{r.width} * 4; ++i) out[i] = to_byte(a_row[i]);
        std::fill(acc.begin(), acc.end(), 0.0f);
        ++oy;
      }
    }
    return oy == r.y + r.height;
  }

 private:
  void reduce_row(const std::uint8_t* row, float* out) const {
    std::size_t k = 0;
    for (std::uint32_t x = 0; x < w_; ++x) {
      float c[4] = {0, 0, 0, 0};
      const std::uint8_t* p = row + std::size_t{xtaps_.first[x]} * 4;
      for (std::uint32_t t = 0; t < xtaps_.count[x]; ++t, ++k, p += 4) {
        const float wgt = xtaps_.weight[k];
        c[0] += p[0] * wgt;
        c[1] += p[1] * wgt;
        c[2] += p[2] * wgt;
        c[3] += p[3] * wgt;
      }
      std::copy_n(c, 4, out + std::size_t{x} * 4);
    }
  }

  std::unique_ptr<WicBitmapSource> owned_;
  WicBitmapSource& src_;
  std::uint32_t w_, h_;
  AxisTaps xtaps_;
};

// Output (x, y) takes source (x * sw / w, y * sh / h), as resample_rgba_nearest.
class NearestScaler final : public WicBitmapSource {
 public:
  NearestScaler(WicBitmapSource& source, std::uint32_t w, std::uint32_t h) : src_(source), w_(w), h_(h) {}

  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }

  bool copy_pixels(const WicRect& r, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override {
    if (!wic_copy_fits(w_, h_, r, stride, size)) return false;
    const std::uint64_t sw = src_.width(), sh = src_.height();
    std::vector<std::uint32_t> sx(r.width);
    for (std::uint32_t x = 0; x < r.width; ++x)
      sx[x] = static_cast<std::uint32_t>(std::min((std::uint64_t{r.x} + x) * sw / w_, sw - 1));
    std::vector<std::uint8_t> row(sw * 4);
    std::uint64_t have = UINT64_MAX;
    for (std::uint32_t y = 0; y < r.height; ++y) {
      const std::uint64_t want = std::min((std::uint64_t{r.y} + y) * sh / h_, sh - 1);
      if (want != have) {
        if (!src_.copy_pixels({0, static_cast<std::uint32_t>(want), src_.width(), 1}, src_.width() * 4,
                              static_cast<std::uint32_t>(row.size()), row.data()))
          return false;
        have = want;
      }
      std::uint8_t* out = buffer + std::size_t{y} * stride;
      for (std::uint32_t x = 0; x < r.width; ++x) std::copy_n(row.data() + std::size_t{sx[x]} * 4, 4, out + x * 4);
    }
    return true;
  }

 private:
  WicBitmapSource& src_;
  std::uint32_t w_, h_;
};

}  // namespace

std::unique_ptr<WicBitmapSource> make_wic_scaler(WicFrame& frame, std::uint32_t width, std::uint32_t height,
                                                 WicInterpolation mode) {
  if (mode == WicInterpolation::nearest_neighbor) return std::make_unique<NearestScaler>(frame, width, height);
  std::unique_ptr<WicBitmapSource> reduced = frame.reduced_source(width, height);
  if (reduced && reduced->width() == width && reduced->height() == height) return reduced;
  WicBitmapSource& from = reduced ? *reduced : frame;
  return std::make_unique<AreaScaler>(std::move(reduced), from, width, height);
}

}  // namespace qor
