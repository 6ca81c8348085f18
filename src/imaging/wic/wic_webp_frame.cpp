// WebP frames on libwebp: still images decode whole (once, into the frame,
// for band reads; straight into the caller's buffer for a whole-image copy),
// animations give their first frame composed on the canvas. Scaled decodes
// use libwebp's own scaler and hold only its output.

#include "imaging/wic/internal/wic_frame.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the rectangle row by row out of a tightly packed RGBA image. Nothing is checked here:
// both callers run wic_copy_fits first and hold a fully decoded image. With width 10 and a
// rectangle at x 2, y 3, the first row starts at byte (3 * 10 + 2) * 4 = 128. The result is true
// in every case, so callers can return it as their own.
bool copy_rect_from(const Bytes& rgba, std::uint32_t width, const WicRect& r, std::uint32_t stride,
                    std::uint8_t* buffer) {
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* s = rgba.data() + (std::size_t{r.y + y} * width + r.x) * 4;
    std::memcpy(buffer + std::size_t{y} * stride, s, std::size_t{r.width} * 4);
  }
  return true;
}

// Decodes a still image into `out` (rows `stride` apart), scaled to w x h
// when they differ from the stored size.
bool decode_still(const Bytes& data, std::uint32_t w, std::uint32_t h, bool scale, std::uint8_t* out,
                  std::uint32_t stride, std::size_t size) {
  WebPDecoderConfig config;
  // Fails when the libwebp headers and the linked library disagree on their ABI version.
  if (!WebPInitDecoderConfig(&config)) return false;
  config.options.use_threads = 0;
  // Without scaling w and h are not used at all: libwebp writes the stored size, so the buffer
  // must be laid out for that size.
  if (scale) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(w);
    config.options.scaled_height = static_cast<int>(h);
  }
  config.output.colorspace = MODE_RGBA;
  // libwebp writes straight into the caller's memory and does not own it. The stride and size
  // given below are its only knowledge of that buffer, and it refuses one that is too small.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  // A failed decode may already have written some rows, so callers must not use the buffer after
  // false.
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// The first frame of an animation as shown: composed on its canvas.
bool decode_first_animation_frame(const Bytes& data, std::uint32_t w, std::uint32_t h, Bytes& out) {
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return false;
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  // Only points at the bytes in data, which therefore have to stay alive until the decoder is
  // deleted.
  const WebPData webp{data.data(), data.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&webp, &opts);
  if (dec == nullptr) return false;
  WebPAnimInfo info;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  // The order matters: the canvas size is compared before a frame is decoded, because the copy
  // below reads exactly w * h * 4 bytes from the canvas.
  const bool ok = WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == w && info.canvas_height == h &&
                  WebPAnimDecoderGetNext(dec, &canvas, &timestamp) && canvas != nullptr;
  // The canvas belongs to the decoder and is gone after WebPAnimDecoderDelete, so the pixels are
  // copied out first.
  if (ok) out.assign(canvas, canvas + std::size_t{w} * h * 4);
  WebPAnimDecoderDelete(dec);
  return ok;
}

// libwebp's scaled output of a still image, decoded on first use.
class WebpScaledSource final : public WicBitmapSource {
 public:
  WebpScaledSource(const Bytes& data, std::uint32_t w, std::uint32_t h) : data_(data), w_(w), h_(h) {}
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  bool copy_pixels(const WicRect& r, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override {
    if (!wic_copy_fits(w_, h_, r, stride, size)) return false;
    // A whole-image request with nothing cached decodes directly into the caller's buffer and
    // leaves the cache empty, so a second such request decodes again.
    if (r.x == 0 && r.y == 0 && r.width == w_ && r.height == h_ && pixels_.empty())
      return decode_still(data_, w_, h_, true, buffer, stride, size);
    if (pixels_.empty()) {
      pixels_.resize(std::size_t{w_} * h_ * 4);
      if (!decode_still(data_, w_, h_, true, pixels_.data(), w_ * 4, pixels_.size())) {
        // An empty vector is the mark for "not decoded yet"; clearing it keeps zeroed or
        // half-written pixels from being served later. The next call tries again.
        pixels_.clear();
        return false;
      }
    }
    return copy_rect_from(pixels_, w_, r, stride, buffer);
  }

 private:
  // A reference to the frame's compressed bytes, not a copy: the WebpFrame must outlive each
  // source it hands out.
  const Bytes& data_;
  std::uint32_t w_, h_;
  Bytes pixels_;
};

class WebpFrame final : public WicFrame {
 public:
  WebpFrame(Bytes data, const WebPBitstreamFeatures& f)
      : data_(std::move(data)), w_(static_cast<std::uint32_t>(f.width)), h_(static_cast<std::uint32_t>(f.height)),
        alpha_(f.has_alpha != 0), animated_(f.has_animation != 0) {}

  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  bool has_alpha() const override { return alpha_; }
  // WebP stores no resolution.
  double dpi_x() const override { return 96.0; }
  double dpi_y() const override { return 96.0; }

  std::unique_ptr<WicBitmapSource> reduced_source(std::uint32_t w, std::uint32_t h) override {
    // The scaled path runs through decode_still, which cannot decode animations, so they get no
    // reduced source.
    if (animated_) return nullptr;
    return std::make_unique<WebpScaledSource>(data_, w, h);
  }

  bool copy_pixels(const WicRect& r, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override {
    if (!wic_copy_fits(w_, h_, r, stride, size)) return false;
    const bool whole = r.x == 0 && r.y == 0 && r.width == w_ && r.height == h_;
    // Once a band read has filled the cache, whole-image copies use it too instead of decoding
    // again.
    if (whole && !animated_ && pixels_.empty()) return decode_still(data_, w_, h_, false, buffer, stride, size);
    if (pixels_.empty() && !decode_once()) return false;
    return copy_rect_from(pixels_, w_, r, stride, buffer);
  }

 private:
  // Fills pixels_ with the full-size image; copy_pixels calls it only while pixels_ is empty.
  bool decode_once() {
    if (failed_) return false;
    bool ok;
    if (animated_) {
      ok = decode_first_animation_frame(data_, w_, h_, pixels_);
    } else {
      pixels_.resize(std::size_t{w_} * h_ * 4);
      ok = decode_still(data_, w_, h_, false, pixels_.data(), w_ * 4, pixels_.size());
    }
    if (!ok) {
      pixels_.clear();
      // Remembers the failure so that a caller reading band by band does not pay for the same
      // failing decode on each band.
      failed_ = true;
    }
    return ok;
  }

  // Kept compressed for the life of the frame, since direct decodes read it again and scaled
  // sources refer to it.
  Bytes data_;
  std::uint32_t w_, h_;
  bool alpha_, animated_;
  bool failed_ = false;
  Bytes pixels_;
};

}  // namespace

std::unique_ptr<WicFrame> open_webp_frame(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("WIC cannot open: " + path);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("WIC cannot open: " + path);
  WebPBitstreamFeatures f;
  // Positive sizes make the unsigned casts in the constructor exact and ensure that decoded pixels
  // are never an empty vector, which the cache test relies on.
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0)
    throw std::runtime_error("WIC cannot open: " + path);
  return std::make_unique<WebpFrame>(std::move(data), f);
}

}  // namespace qor
