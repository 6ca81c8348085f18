// JPEG frames on libjpeg-turbo. Rows are decoded forwards from one open
// decompressor: a band below the last one skips ahead, a band above it
// restarts from the file's start. Region reads crop the decoded columns.

#include "imaging/probe/internal/exif_resolution.h"
#include "imaging/wic/internal/wic_decode.h"
#include "imaging/wic/internal/wic_frame.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back into the guarded call that is running. Warnings are
// collected; the one that matters is the data ending early, after which
// libjpeg makes up the missing rows.
struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool data_ended;
};

void on_error_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }

void on_emit_message(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  ++e->pub.num_warnings;
  if (e->pub.msg_code == JWRN_JPEG_EOF) e->data_ended = true;
}

void on_output_message(j_common_ptr) {}

// Each guarded call holds no C++ object in its frame, so the jump skips no
// destructor.
bool guarded_create(j_decompress_ptr d, JpegErrors* e) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(d);
  return true;
}

bool guarded_read_header(j_decompress_ptr d, JpegErrors* e) {
  if (setjmp(e->jump)) return false;
  return jpeg_read_header(d, TRUE) == JPEG_HEADER_OK;
}

bool guarded_calc_dimensions(j_decompress_ptr d, JpegErrors* e) {
  if (setjmp(e->jump)) return false;
  jpeg_calc_output_dimensions(d);
  return true;
}

bool guarded_start(j_decompress_ptr d, JpegErrors* e, JDIMENSION* crop_x, JDIMENSION* crop_w) {
  if (setjmp(e->jump)) return false;
  if (!jpeg_start_decompress(d)) return false;
  if (crop_x != nullptr) jpeg_crop_scanline(d, crop_x, crop_w);
  return true;
}

bool guarded_skip(j_decompress_ptr d, JpegErrors* e, JDIMENSION rows) {
  if (setjmp(e->jump)) return false;
  return jpeg_skip_scanlines(d, rows) == rows;
}

bool guarded_read(j_decompress_ptr d, JpegErrors* e, JSAMPARRAY rows, JDIMENSION count) {
  if (setjmp(e->jump)) return false;
  JDIMENSION got = 0;
  while (got < count) {
    const JDIMENSION n = jpeg_read_scanlines(d, rows + got, count - got);
    if (n == 0) return false;
    got += n;
  }
  return true;
}

// What libjpeg may hold for one decompression. Progressive and multi-scan
// files keep the coefficients of the whole image (sizeof(JCOEF) per sample)
// however far the output is scaled down, so a small file that claims a huge
// size would have it allocate and clear gigabytes. The limit lets through an
// image at the pixel cap with three full-resolution components, plus the
// decoder's own working memory; past it libjpeg stops at the start of the
// decode (it has no backing store to spill to).
constexpr long kJpegDecoderMemoryBytes = static_cast<long>(std::min<std::uint64_t>(
    kWicDecodePixelCap * 3 * sizeof(JCOEF) + (std::uint64_t{64} << 20), std::numeric_limits<long>::max()));

std::uint8_t mul255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

class JpegFrame final : public WicFrame {
 public:
  // scale_num / 8 is the DCT scaling (8: none).
  JpegFrame(std::string path, int scale_num) : path_(std::move(path)), scale_num_(scale_num) {
    d_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = on_error_exit;
    err_.pub.emit_message = on_emit_message;
    err_.pub.output_message = on_output_message;
    err_.data_ended = false;
  }
  JpegFrame(const JpegFrame&) = delete;
  JpegFrame& operator=(const JpegFrame&) = delete;
  ~JpegFrame() override {
    if (created_) jpeg_destroy_decompress(&d_);
  }

  // Reads the header; false when the file is no usable JPEG.
  bool open() {
    file_.reset(std::fopen(path_.c_str(), "rbe"));
    if (!file_ || !guarded_create(&d_, &err_)) return false;
    created_ = true;
    d_.mem->max_memory_to_use = kJpegDecoderMemoryBytes;
    jpeg_stdio_src(&d_, file_.get());
    jpeg_save_markers(&d_, JPEG_APP0 + 1, 0xFFFF);
    if (!guarded_read_header(&d_, &err_)) return false;
    image_w_ = d_.image_width;
    image_h_ = d_.image_height;
    cmyk_ = d_.jpeg_color_space == JCS_CMYK || d_.jpeg_color_space == JCS_YCCK;
    // Adobe's APP14 marker means the CMYK samples are stored inverted.
    inverted_ = cmyk_ && d_.saw_Adobe_marker;
    read_resolution();
    set_output_params();
    if (!guarded_calc_dimensions(&d_, &err_)) return false;
    out_w_ = d_.output_width;
    out_h_ = d_.output_height;
    return out_w_ > 0 && out_h_ > 0;
  }

  std::uint32_t width() const override { return out_w_; }
  std::uint32_t height() const override { return out_h_; }
  bool has_alpha() const override { return false; }
  bool streams_rows() const override { return true; }
  double dpi_x() const override { return dpi_x_; }
  double dpi_y() const override { return dpi_y_; }

  std::unique_ptr<WicBitmapSource> reduced_source(std::uint32_t w, std::uint32_t h) override {
    if (scale_num_ != 8) return nullptr;
    int m = 1;
    auto scaled = [](std::uint64_t side, int num) { return (side * num + 7) / 8; };
    while (m < 8 && (scaled(image_w_, m) < w || scaled(image_h_, m) < h)) ++m;
    if (m == 8) return nullptr;
    auto frame = std::make_unique<JpegFrame>(path_, m);
    // A file that no longer opens, or changed size, is read unscaled instead.
    if (!frame->open() || frame->image_w_ != image_w_ || frame->image_h_ != image_h_) return nullptr;
    return frame;
  }

  bool copy_pixels(const WicRect& r, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override {
    if (!wic_copy_fits(out_w_, out_h_, r, stride, size)) return false;
    const bool full_width = r.x == 0 && r.width == out_w_;
    bool restart = !started_ || r.y < next_row_ || err_.data_ended;
    if (!restart && cropped_)
      restart = full_width || r.x < crop_x_ || std::uint64_t{r.x} + r.width > std::uint64_t{crop_x_} + crop_w_;
    if (restart && !start(!full_width, r.x, r.width)) return false;
    if (r.y > next_row_ && !guarded_skip(&d_, &err_, r.y - next_row_)) return fail();
    next_row_ = r.y;
    const bool direct = !cmyk_ && crop_x_ == r.x && crop_w_ == r.width;
    if (direct) {
      JSAMPROW rows[16];
      for (std::uint32_t done = 0; done < r.height;) {
        const std::uint32_t n = std::min<std::uint32_t>(16, r.height - done);
        for (std::uint32_t i = 0; i < n; ++i) rows[i] = buffer + std::size_t{done + i} * stride;
        if (!guarded_read(&d_, &err_, rows, n)) return fail();
        done += n;
        next_row_ += n;
      }
    } else {
      const std::size_t comps = static_cast<std::size_t>(d_.output_components);
      const std::size_t first = r.x - crop_x_;
      for (std::uint32_t i = 0; i < r.height; ++i) {
        JSAMPROW row = scratch_.data();
        if (!guarded_read(&d_, &err_, &row, 1)) return fail();
        ++next_row_;
        const std::uint8_t* s = scratch_.data() + first * comps;
        std::uint8_t* o = buffer + std::size_t{i} * stride;
        if (cmyk_) {
          for (std::uint32_t x = 0; x < r.width; ++x, s += 4, o += 4) cmyk_to_rgba(s, o);
        } else {
          std::memcpy(o, s, std::size_t{r.width} * 4);
        }
      }
    }
    return !err_.data_ended;
  }

 private:
  void read_resolution() {
    if (d_.saw_JFIF_marker && (d_.density_unit == 1 || d_.density_unit == 2) && d_.X_density > 0) {
      const double per_inch = d_.density_unit == 2 ? 2.54 : 1.0;
      dpi_x_ = d_.X_density * per_inch;
      dpi_y_ = d_.Y_density * per_inch;
      return;
    }
    for (jpeg_saved_marker_ptr m = d_.marker_list; m != nullptr; m = m->next) {
      if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
      if (auto res = read_exif_resolution(m->data + 6, m->data_length - 6)) {
        dpi_x_ = res->dpi_x;
        dpi_y_ = res->dpi_y;
      }
      return;
    }
  }

  void set_output_params() {
    d_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_RGBA;
    d_.scale_num = static_cast<unsigned>(scale_num_);
    d_.scale_denom = 8;
  }

  void cmyk_to_rgba(const std::uint8_t* s, std::uint8_t* o) const {
    const unsigned k = inverted_ ? s[3] : 255u - s[3];
    for (int c = 0; c < 3; ++c) o[c] = mul255(inverted_ ? s[c] : 255u - s[c], k);
    o[3] = 255;
  }

  // A fresh decompression from the file's start, cropped to the columns
  // [x, x + w) (widened by libjpeg to whole blocks) unless full width.
  bool start(bool crop, std::uint32_t x, std::uint32_t w) {
    jpeg_abort_decompress(&d_);
    started_ = false;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) return false;
    std::clearerr(file_.get());
    jpeg_stdio_src(&d_, file_.get());
    err_.data_ended = false;
    if (!guarded_read_header(&d_, &err_)) return false;
    // A file rewritten since it was opened is not read as if it were the same.
    if (d_.image_width != image_w_ || d_.image_height != image_h_) return false;
    set_output_params();
    JDIMENSION cx = x, cw = w;
    if (!guarded_start(&d_, &err_, crop ? &cx : nullptr, &cw)) return fail();
    if (d_.output_height != out_h_ || (!crop && d_.output_width != out_w_)) return fail();
    cropped_ = crop;
    crop_x_ = crop ? cx : 0;
    crop_w_ = crop ? cw : out_w_;
    scratch_.resize(std::size_t{d_.output_width} * static_cast<std::size_t>(d_.output_components));
    next_row_ = 0;
    started_ = true;
    return true;
  }

  bool fail() {
    jpeg_abort_decompress(&d_);
    started_ = false;
    return false;
  }

  std::string path_;
  int scale_num_;
  FilePtr file_;
  jpeg_decompress_struct d_{};
  JpegErrors err_{};
  bool created_ = false;
  std::uint32_t image_w_ = 0, image_h_ = 0, out_w_ = 0, out_h_ = 0;
  bool cmyk_ = false, inverted_ = false;
  double dpi_x_ = 0.0, dpi_y_ = 0.0;
  bool started_ = false, cropped_ = false;
  std::uint32_t next_row_ = 0;
  JDIMENSION crop_x_ = 0, crop_w_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<WicFrame> open_jpeg_frame(const std::string& path) {
  auto frame = std::make_unique<JpegFrame>(path, 8);
  if (!frame->open()) throw std::runtime_error("WIC cannot open: " + path);
  return frame;
}

}  // namespace qor
