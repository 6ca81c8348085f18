#pragma once

// The frame layer under the JPEG, BMP and WebP operations: a decoded first
// frame that copies any rectangle as 8-bit RGBA into a caller's buffer, and the
// scaler that reduces one. Each codec object is the decoder, its frame 0 and
// the RGBA converter at once; nothing here is shared between threads.

#include "imaging/png/png_io.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qor {

struct WicRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class WicBitmapSource {
 public:
  virtual ~WicBitmapSource() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Copies `rect` as RGBA, rows `stride` bytes apart, into `buffer` of `size`
  // bytes. False when the rectangle or buffer does not fit, or the pixel data
  // cannot be decoded (damaged or cut short).
  virtual bool copy_pixels(const WicRect& rect, std::uint32_t stride, std::uint32_t size,
                           std::uint8_t* buffer) = 0;
  // True when reading the whole width as consecutive bands from the top costs
  // no more than one read of the whole image (the decoder streams its rows
  // forwards), so a whole decode may fill its buffer band by band.
  virtual bool streams_rows() const { return false; }
};

class WicFrame : public WicBitmapSource {
 public:
  // The file stores alpha.
  virtual bool has_alpha() const = 0;
  // Dots per inch as the file states them; 0 or less when it states none.
  virtual double dpi_x() const = 0;
  virtual double dpi_y() const = 0;
  // A source of at least width x height that the codec reduces itself more
  // cheaply than decoding the whole frame (JPEG's DCT scaling, WebP's own
  // scaler), or null when it has none.
  virtual std::unique_ptr<WicBitmapSource> reduced_source(std::uint32_t width, std::uint32_t height);
};

// Chooses the decoder by content (JPEG, BMP, WebP); throws std::runtime_error
// "WIC cannot open: <path>" for other content or an unreadable file.
std::unique_ptr<WicFrame> open_wic_codec_frame(const std::string& path);

// How a frame is opened; tests inject failing openers.
using WicFrameOpener = std::function<std::unique_ptr<WicFrame>(const std::string& path)>;

// Codec-specific openers used by open_wic_codec_frame. Each throws "WIC cannot
// open: <path>" when the file's headers cannot be used.
std::unique_ptr<WicFrame> open_jpeg_frame(const std::string& path);
std::unique_ptr<WicFrame> open_bmp_frame(const std::string& path);
std::unique_ptr<WicFrame> open_webp_frame(const std::string& path);

enum class WicInterpolation { fant, nearest_neighbor };

// A width x height view of `frame` (which must outlive it): area averaging for
// Fant, through the frame's reduced source where it has one; nearest
// neighbour samples the frame itself. Only reduces.
std::unique_ptr<WicBitmapSource> make_wic_scaler(WicFrame& frame, std::uint32_t width, std::uint32_t height,
                                                 WicInterpolation mode);

// What one operation holds. There is no COM here, so the flag stays false;
// it is kept so release() balances exactly what open_wic_frame set.
struct WicFrameHandles {
  std::unique_ptr<WicBitmapSource> scaler;
  std::unique_ptr<WicFrame> frame;
  bool com_initialized = false;

  WicFrameHandles() = default;
  WicFrameHandles(const WicFrameHandles&) = delete;
  WicFrameHandles& operator=(const WicFrameHandles&) = delete;
  ~WicFrameHandles() { release(); }
  // Scaler first, then the frame (and with it decoder and file).
  void release();
};

// The opening step of every operation: path check, decoder by content, frame
// 0, size, alpha flag and resolution (96 when the horizontal value is not
// positive; a non-positive vertical value takes the horizontal one).
ImageProbeInfo open_wic_frame(const std::string& path, WicFrameHandles& handles,
                              const WicFrameOpener& opener = open_wic_codec_frame);

// Bytes of `rect` at `stride` as CopyPixels needs them: false when the
// rectangle leaves a width x height bitmap or the buffer is too small.
bool wic_copy_fits(std::uint32_t width, std::uint32_t height, const WicRect& rect, std::uint32_t stride,
                   std::uint32_t size);

}  // namespace qor
