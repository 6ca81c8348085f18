/*
 * Decodes PNG files through libpng into 8-bit RGBA and derives header facts, reduced images and
 * alpha bounds from them. A PngReadHandle ties together the file stream, the libpng structures and
 * the error text. The order is fixed: open, read the info, take the header, set up the RGBA
 * conversion, read rows, and for a complete decode read the end. A libpng error jumps back into
 * the png_guarded_ function that made the call, which returns false; its caller then throws an
 * ordinary exception, so C++ objects in the outer frames are destroyed normally.
 */
#include "imaging/png/internal/png_internal.h"

#include "imaging/loaded_image.h"
#include "imaging/source_path_kind.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qor {
namespace png_detail {
namespace {

// Installed on every reader. Must not create C++ objects: png_error longjmps.
void png_read_callback(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<std::istream*>(png_get_io_ptr(png));
  if (in == nullptr || !in->good()) png_error(png, "input stream is not readable");
  in->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
  // A file that stops early gives a short count, which becomes a libpng error instead of a decode
  // of leftover buffer bytes.
  if (static_cast<png_size_t>(in->gcount()) != length) png_error(png, "unexpected end of PNG stream");
}

// libpng's error handler: keeps the text where the handle can read it
// (instead of printing it on a line of its own) and unwinds to the guarded
// call. No C++ objects: this longjmps.
void png_keep_error_text(png_structp png, png_const_charp message) {
  auto* text = static_cast<char*>(png_get_error_ptr(png));
  if (text != nullptr) {
    std::size_t i = 0;
    // Stops one byte before the end of the buffer to leave room for the terminator; a null message
    // gives an empty text.
    for (; message != nullptr && message[i] != '\0' && i + 1 < kPngErrorTextBytes; ++i) text[i] = message[i];
    text[i] = '\0';
  }
  // libpng requires that an error handler does not return, so control has to leave by this jump.
  png_longjmp(png, 1);
}

}  // namespace

// Closes what the handle held before, so one handle can open files in turn. A failure after the
// file was opened closes everything again.
PngReadHandle::Open PngReadHandle::open(const std::string& path) {
  close();
  // Opened for reading only; POSIX never denies other processes access.
  file_.open(path, std::ios::in | std::ios::binary);
  if (!file_.is_open()) return Open::cannot_open;
  // Clears the text of an earlier file, which would otherwise be reported for this one.
  error_[0] = '\0';
  png_ = png_create_read_struct(kPngVersion, error_, png_keep_error_text, nullptr);
  if (png_ == nullptr) {
    close();
    return Open::cannot_create_reader;
  }
  info_ = png_create_info_struct(png_);
  if (info_ == nullptr) {
    close();
    return Open::cannot_create_info;
  }
  // libpng stores the address of file_, so the handle must stay in place while the reader exists.
  // The pointer travels as void*, hence the cast to the same std::istream* that png_read_callback
  // casts back to.
  png_set_read_fn(png_, static_cast<std::istream*>(&file_), png_read_callback);
  // Makes a bad checksum an error in ancillary chunks as well as critical ones; by default libpng
  // only warns about the former and drops the chunk.
  png_set_crc_action(png_, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  return Open::ok;
}

// Works from a partly finished open too, as info_ may still be null, and a second call finds
// nothing left to release.
void PngReadHandle::close() {
  if (png_ != nullptr) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  png_ = nullptr;
  info_ = nullptr;
  if (file_.is_open()) file_.close();
  // Drops the end-of-file and failure bits a broken read leaves, so they do not reach the next
  // file.
  file_.clear();
}

// Valid only after png_guarded_read_info succeeded, and meant to be taken before the RGBA setup,
// while the values still describe the file itself.
PngHeader PngReadHandle::header() const {
  PngHeader h;
  h.width = png_get_image_width(png_, info_);
  h.height = png_get_image_height(png_, info_);
  h.color_type = png_get_color_type(png_, info_);
  h.bit_depth = png_get_bit_depth(png_, info_);
  h.interlaced = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
  h.has_trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
  // A tRNS chunk gives palette, gray or RGB images transparency without an alpha channel, so it
  // counts as alpha here.
  h.has_alpha = (h.color_type & PNG_COLOR_MASK_ALPHA) != 0 || h.has_trns;
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  // Without a pHYs chunk in metres the defaults of PngHeader stay.
  if (png_get_pHYs(png_, info_, &rx, &ry, &unit) != 0 && unit == PNG_RESOLUTION_METER && rx != 0) {
    // Pixels per metre times 0.0254 metres per inch: 3780 becomes about 96.01 dpi.
    h.dpi_x = static_cast<float>(static_cast<double>(rx) * 0.0254);
    h.dpi_y = ry != 0 ? static_cast<float>(static_cast<double>(ry) * 0.0254) : h.dpi_x;
  }
  return h;
}

// Each guarded function sets its own jump point, because a jump into a function that has returned
// is undefined. They hold plain values only, since the jump skips destructors. After false the
// reader is fit only for closing.
bool png_guarded_read_info(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Registers the conversions that bring each PNG colour type to 8-bit RGBA. Without filler, an
// image that has neither alpha nor tRNS comes out as three bytes per pixel.
bool png_guarded_setup_rgba(png_structp png, png_infop info, bool filler, bool interlace) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Keeps the high byte of each 16-bit sample.
  png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Appends 255 after the three colour bytes. Images with tRNS are left out because the conversion
  // above already gives them a fourth byte.
  if (filler && (color_type & PNG_COLOR_MASK_ALPHA) == 0 && !trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  if (interlace) png_set_interlace_handling(png);
  // Has to follow the conversions: it applies them to the info, so png_get_rowbytes then reports
  // the converted row size.
  png_read_update_info(png, info);
  return true;
}

// Needs one row pointer for each image row; the passes of an interlaced file are combined in those
// buffers.
bool png_guarded_read_image(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Continues at the row where the previous call stopped. Stride 0 writes each row over the last
// one, for callers that skip rows or keep just one.
bool png_guarded_read_rows(png_structp png, png_bytep dst, std::size_t stride, std::uint32_t count) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::uint32_t i = 0; i < count; ++i) png_read_row(png, dst + i * stride, nullptr);
  return true;
}

// Reads what follows the pixel data up to the end marker, so a file cut off after its last row
// still fails.
bool png_guarded_read_end(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, info);
  return true;
}

PngHeader probe_png_header(const std::string& path) {
  PngReadHandle h;
  switch (h.open(path)) {
    case PngReadHandle::Open::ok: break;
    case PngReadHandle::Open::cannot_open: throw std::runtime_error("libpng cannot open: " + path);
    case PngReadHandle::Open::cannot_create_reader: throw std::runtime_error("libpng cannot create reader");
    case PngReadHandle::Open::cannot_create_info: throw std::runtime_error("libpng cannot create info");
  }
  if (!png_guarded_read_info(h.png(), h.info())) {
    // A failure here is thrown outside the guarded call, where building strings is allowed again.
    throw std::runtime_error("libpng metadata probe failed: " + path + h.error_suffix());
  }
  const PngHeader header = h.header();
  if (header.width == 0 || header.height == 0) {
    throw std::runtime_error("libpng metadata probe: empty image dimensions");
  }
  return header;
}

}  // namespace png_detail

using png_detail::PngHeader;
using png_detail::PngReadHandle;

namespace {

// Opens a reader and reads the header, with the operation's own failure texts.
PngHeader open_and_read_header(PngReadHandle& h, const std::string& path, const std::string& prefix,
                               const std::string& failed_text) {
  switch (h.open(path)) {
    case PngReadHandle::Open::ok: break;
    case PngReadHandle::Open::cannot_open: throw std::runtime_error(prefix + " cannot open: " + path);
    case PngReadHandle::Open::cannot_create_reader: throw std::runtime_error(prefix + " cannot create reader");
    case PngReadHandle::Open::cannot_create_info: throw std::runtime_error(prefix + " cannot create info");
  }
  if (!png_detail::png_guarded_read_info(h.png(), h.info())) throw std::runtime_error(failed_text);
  return h.header();
}

// Full decode of an already opened reader whose header has been read.
DecodedRgbaImage decode_opened(PngReadHandle& h, const PngHeader& header, const std::string& failed) {
  // Comes before any pixel allocation, so a header that promises an enormous image is refused
  // without reserving memory for it.
  check_raster_decode_limits(header.width, header.height, kPngFullDecodePixelCap, kPngFullDecodeByteCap,
                             "libpng full decode");
  if (!png_detail::png_guarded_setup_rgba(h.png(), h.info(), true, true)) throw std::runtime_error(failed);
  const std::size_t stride = static_cast<std::size_t>(header.width) * 4;
  if (png_get_rowbytes(h.png(), h.info()) != stride) {
    throw std::runtime_error("libpng decode did not normalize to RGBA8");
  }
  DecodedRgbaImage out;
  out.width = header.width;
  out.height = header.height;
  out.dpi = header.dpi_x;
  out.has_alpha = header.has_alpha;
  out.pixels.assign(stride * header.height, 0);
  // The pixels and row pointers belong to this frame, not to the guarded one, so they are freed
  // when a failed read throws below.
  std::vector<png_bytep> rows(header.height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = out.pixels.data() + y * stride;
  if (!png_detail::png_guarded_read_image(h.png(), rows.data())) throw std::runtime_error(failed);
  if (!png_detail::png_guarded_read_end(h.png(), h.info())) throw std::runtime_error(failed);
  return out;
}

}  // namespace

// Callers pass their own caps: the fixed full-decode ones, or the pixel budget of a scaled result.
// For example, 20000 x 20000 is 400,000,000 pixels and 1,600,000,000 bytes and passes the
// full-decode caps, while 23000 x 23000 is 529,000,000 pixels and does not.
RasterBufferSize check_raster_decode_limits(std::uint32_t width, std::uint32_t height, std::uint64_t pixel_cap,
                                            std::uint64_t byte_cap, const std::string& context) {
  if (width == 0 || height == 0) throw std::runtime_error(context + ": empty image dimensions");
  // The widest row whose four bytes per pixel still fit 32 bits: 1073741823 x 4 is 4294967292.
  if (width > 1073741823u) throw std::runtime_error(context + ": image row is too wide");
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > pixel_cap) {
    throw std::runtime_error(context + ": image exceeds pixel cap (" + std::to_string(pixels) + " > " +
                             std::to_string(pixel_cap) + ")");
  }
  const std::uint64_t bytes = pixels * 4;  // pixels < 2^62 here, no overflow
  // The second limit holds whatever cap is passed, because total_bytes is a 32-bit field.
  if (bytes > byte_cap || bytes > 4294967295ull) throw std::runtime_error(context + ": image exceeds RGBA buffer cap");
  return {width * 4u, static_cast<std::uint32_t>(bytes), bytes};
}

bool is_png_path(const std::string& path) { return classify_source_path(path) == SourcePathKind::png; }

ImageProbeInfo probe_png_info(const std::string& path) {
  const PngHeader h = png_detail::probe_png_header(path);
  return {h.width, h.height, h.dpi_x, h.dpi_y, h.has_alpha};
}

DecodedRgbaImage decode_png_rgba(const std::string& path) {
  PngReadHandle h;
  const PngHeader header = open_and_read_header(h, path, "libpng", "libpng decode failed: " + path);
  return decode_opened(h, header, "libpng decode failed: " + path);
}

// Picks one source pixel per target pixel, without blending. A zero side gives an empty result,
// while a buffer that does not match the source size throws, since the copies below rely on it.
std::vector<std::uint8_t> resample_rgba_nearest(const std::vector<std::uint8_t>& rgba, std::uint32_t sw,
                                                std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  if (sw == 0 || sh == 0 || tw == 0 || th == 0) return {};
  const std::uint64_t px = static_cast<std::uint64_t>(sw) * sh;  // two 32-bit factors: fits
  if (px > std::numeric_limits<std::uint64_t>::max() / 4 || rgba.size() != px * 4) {
    throw std::runtime_error("libpng scaled decode: source RGBA size mismatch");
  }
  // The column mapping is the same for each row, so it is computed once. From 10 columns to 4 it
  // picks 0, 2, 5 and 7.
  std::vector<std::uint32_t> src_x(tw);
  for (std::uint64_t x = 0; x < tw; ++x) {
    src_x[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(x * sw / tw, sw - 1));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t sy = std::min<std::uint64_t>(y * sh / th, sh - 1);
    const std::uint8_t* src_row = rgba.data() + sy * sw * 4;
    std::uint8_t* dst = out.data() + y * tw * 4;
    for (std::uint32_t x = 0; x < tw; ++x) std::copy_n(src_row + std::size_t{src_x[x]} * 4, 4, dst + x * 4);
  }
  return out;
}

// Each limit is tested at the size the earlier steps left and can only shrink the factor further,
// so a later step never breaks an earlier limit.
double scaled_decode_factor(std::uint32_t width, std::uint32_t height, std::int32_t target, bool large_budget) {
  const double w = width;
  const double h = height;
  double s = 1.0;
  if (target > 0 && std::min(w, h) > target) s = target / std::min(w, h);
  const double budget = large_budget ? 64000000.0 : 2000000.0;
  // Area changes with the square of the factor, hence the root: 10000 x 500 is 5,000,000 pixels,
  // and a budget of 2,000,000 gives sqrt(0.4), about 0.632.
  if ((w * s) * (h * s) > budget) s *= std::sqrt(budget / ((w * s) * (h * s)));
  double long_limit = 512.0;
  if (target > 0) long_limit = std::min(std::max(4.0 * target, 512.0), large_budget ? 16384.0 : 4096.0);
  // For 20000 x 1000 with target 500 and the small budget, the target gives 0.5, the budget about
  // 0.316, and the long side of about 6325 against a limit of 2000 brings it to 0.1, that is 2000
  // x 100.
  if (std::max(w, h) * s > long_limit) s *= long_limit / (std::max(w, h) * s);
  return s;
}

DecodedRgbaImage decode_png_rgba_scaled(const std::string& path, std::int32_t max_side, ImageProbeInfo* probe_out,
                                        bool large_budget) {
  const ImageProbeInfo probe = probe_png_info(path);
  // Filled before decoding, so the caller has the source's dimensions even when the decode throws.
  if (probe_out) *probe_out = probe;
  if (probe.width == 0 || probe.height == 0) throw std::runtime_error("libpng scaled decode: empty source dimensions");

  const double w = probe.width;
  const double h = probe.height;
  const double s = scaled_decode_factor(probe.width, probe.height, max_side, large_budget);
  const std::uint64_t budget = large_budget ? 64000000ull : 2000000ull;

  // Keeps at least one pixel: 10000 x 2 without a target has factor 0.0512, and the short side of
  // 0.1 would otherwise round to 0.
  auto side = [](double v) { return static_cast<std::uint32_t>(std::max<long>(1, std::lround(v))); };
  std::uint32_t tw = side(w * s);
  std::uint32_t th = side(h * s);
  // Rounding both sides up can push a budget-limited target a few pixels past
  // the budget; fit it back inside rather than failing a decodable source.
  if (static_cast<std::uint64_t>(tw) * th > budget) {
    tw = static_cast<std::uint32_t>(std::max(1.0, std::floor(w * s)));
    th = static_cast<std::uint32_t>(std::max(1.0, std::floor(h * s)));
    // Rounding down normally suffices; what a side raised to 1 or floating-point error leaves over
    // is taken from the longer side, which changes the proportions least.
    while (static_cast<std::uint64_t>(tw) * th > budget) {
      if (tw >= th) --tw; else --th;
    }
  }

  // decode_png_rgba would refuse such an image, so its rows are sampled as they are read. This
  // compares the source size, not the target size.
  if (static_cast<std::uint64_t>(probe.width) * probe.height > kPngFullDecodePixelCap) {
    return decode_png_rgba_scaled_streaming(path, probe, {tw, th, budget});
  }
  DecodedRgbaImage full = decode_png_rgba(path);
  // At an unchanged size the decoded buffer is handed on without a second one.
  if (full.width == tw && full.height == th) return full;
  check_raster_decode_limits(tw, th, budget, 4 * budget, "libpng scaled decode");
  DecodedRgbaImage out;
  out.width = tw;
  out.height = th;
  out.dpi = full.dpi;
  out.has_alpha = full.has_alpha;
  out.pixels = resample_rgba_nearest(full.pixels, full.width, full.height, tw, th);
  return out;
}

// The target size must come from the caller already fitted to its budget; it is checked here but
// not adjusted.
DecodedRgbaImage decode_png_rgba_scaled_streaming(const std::string& path, const ImageProbeInfo& probe,
                                                  const ScaledDecodeTarget& target) {
  const std::string prefix = "libpng streaming scaled decode";
  const std::string failed = prefix + " failed: " + path;
  PngReadHandle h;
  const PngHeader header = open_and_read_header(h, path, prefix, failed);
  // The probe came from an earlier opening of the file, and the target size was derived from its
  // dimensions.
  if (header.width != probe.width || header.height != probe.height) {
    throw std::runtime_error(prefix + ": metadata changed while reading");
  }
  // Interlaced rows are complete only after the last pass, which would need the whole image in
  // memory.
  if (header.interlaced) throw std::runtime_error(prefix + ": interlaced PNG exceeds safe full-decode cap");
  if (!png_detail::png_guarded_setup_rgba(h.png(), h.info(), true, false)) throw std::runtime_error(failed);
  const std::size_t stride = static_cast<std::size_t>(header.width) * 4;
  if (png_get_rowbytes(h.png(), h.info()) != stride) {
    throw std::runtime_error(prefix + " did not normalize to RGBA8");
  }
  const std::uint32_t tw = target.width;
  const std::uint32_t th = target.height;
  check_raster_decode_limits(tw, th, target.budget, 4 * target.budget, prefix);

  DecodedRgbaImage out;
  out.width = tw;
  out.height = th;
  // The density is the source's own; it is not reduced along with the dimensions.
  out.dpi = probe.dpi_x > 0 ? probe.dpi_x : 96.0f;
  out.has_alpha = header.has_alpha;
  out.pixels.assign(static_cast<std::size_t>(tw) * th * 4, 0);

  const std::uint64_t w = header.width;
  const std::uint64_t hh = header.height;
  std::vector<std::uint32_t> src_x(tw);
  for (std::uint64_t x = 0; x < tw; ++x) src_x[x] = static_cast<std::uint32_t>(std::min(x * w / tw, w - 1));
  std::vector<std::uint8_t> row(stride);
  std::uint64_t t = 0;
  // Each source row must be decoded to reach the next, but t, the next target row to fill, only
  // moves forward, so no earlier row is needed again. With 10 source rows and 4 target rows, rows
  // 0, 2, 5 and 7 are copied.
  for (std::uint64_t y = 0; y < hh; ++y) {
    if (!png_detail::png_guarded_read_rows(h.png(), row.data(), 0, 1)) throw std::runtime_error(failed);
    // Same mapping as resample_rgba_nearest: target row t samples source row
    // floor(t * h / th), clamped to the last row.
    while (t < th && std::min(hh * t / th, hh - 1) == y) {
      std::uint8_t* dst = out.pixels.data() + t * tw * 4;
      for (std::uint32_t x = 0; x < tw; ++x) std::copy_n(row.data() + std::size_t{src_x[x]} * 4, 4, dst + x * 4);
      ++t;
    }
  }
  // Catches a file that is damaged behind its last row, which the row reads alone would accept.
  if (!png_detail::png_guarded_read_end(h.png(), h.info())) throw std::runtime_error(failed);
  return out;
}

// An all-zero result covers several cases: no alpha in the file, no visible pixel, or visible
// pixels that already reach all four edges.
AlphaCropRect scan_png_alpha_bounds(const std::string& path) {
  const std::string prefix = "libpng alpha crop scan";
  const std::string failed = prefix + " failed: " + path;
  PngReadHandle h;
  const PngHeader header = open_and_read_header(h, path, prefix, failed);
  if (header.width == 0 || header.height == 0 || !header.has_alpha) return {};

  const std::uint32_t w = header.width;
  // The minimums start past the last index and the maximums at 0, so the first visible pixel sets
  // all four.
  std::uint32_t min_x = w, min_y = header.height, max_x = 0, max_y = 0;
  bool found = false;
  auto scan_row = [&](const std::uint8_t* row, std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Any alpha above 0 counts as visible, even 1.
      if (row[std::size_t{x} * 4 + 3] == 0) continue;
      found = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  };
  if (header.interlaced) {
    // Rows of an interlaced file only exist once all passes are combined:
    // decode it whole (within the full-decode caps) and scan the result.
    const DecodedRgbaImage img = decode_opened(h, header, failed);
    for (std::uint32_t y = 0; y < img.height; ++y) scan_row(img.pixels.data() + std::size_t{y} * w * 4, y);
  } else {
    // No filler is needed: files without alpha or tRNS returned above, so the rows have a fourth
    // byte.
    if (!png_detail::png_guarded_setup_rgba(h.png(), h.info(), false, false)) throw std::runtime_error(failed);
    const std::size_t row_bytes = png_get_rowbytes(h.png(), h.info());
    if (row_bytes < std::size_t{w} * 4) throw std::runtime_error(prefix + " did not expose RGBA rows");
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t y = 0; y < header.height; ++y) {
      if (!png_detail::png_guarded_read_rows(h.png(), row.data(), 0, 1)) throw std::runtime_error(failed);
      scan_row(row.data(), y);
    }
    // A damaged end fails the scan instead of giving bounds for a broken file.
    if (!png_detail::png_guarded_read_end(h.png(), h.info())) throw std::runtime_error(failed);
  }
  // The maximums are inclusive, so sizes need the extra 1: visible columns 10 to 59 give x 10 and
  // width 50.
  if (found && (min_x != 0 || min_y != 0 || max_x + 1 != w || max_y + 1 != header.height)) {
    return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
  }
  return {};
}

}  // namespace qor
