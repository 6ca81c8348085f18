#include "imaging/png/internal/png_internal.h"
#include "platform/file_ops.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

// Must not create C++ objects: png_error longjmps.
void png_write_callback(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (out == nullptr || std::ferror(out)) png_error(png, "output stream is not writable");
  if (std::fwrite(data, 1, length, out) != length || std::ferror(out)) png_error(png, "PNG stream write failed");
}

void png_flush_callback(png_structp png) {
  auto* out = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (out != nullptr) std::fflush(out);
}

bool guarded_write(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
                   png_uint_32 pixels_per_metre, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (pixels_per_metre != 0) png_set_pHYs(png, info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// A uniquely named file beside the target, removed again unless released.
class TempOutput {
 public:
  // Named as the atomic writer names its own: a file a kill left is known
  // as abandoned and removed at the next start.
  explicit TempOutput(const std::string& target) {
    const int fd = create_atomic_temp_file(target, path_);
    if (fd < 0) {
      path_.clear();
      return;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) ::close(fd);
  }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  std::FILE* file() const { return file_; }

  // Flushes to disk, gives the file the target's mode (or 0644 for a new
  // one) and renames it over the target.
  bool commit(const std::string& target) {
    struct stat st{};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0 && ::fchmod(::fileno(file_), mode) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    // The atomic writer's rename, which also flushes the folder.
    if (!ok || !atomic_replace_file(path_, target).ok) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

bool write_png_impl(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& rgba, std::string& error) {
  try {
    check_raster_decode_limits(width, height, kPngFullDecodePixelCap, kPngFullDecodeByteCap, "libpng PNG write");
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  if (rgba.size() != stride * height) {
    error = "RGBA buffer size does not match image dimensions.";
    return false;
  }
  // Written beside the target and renamed over it, so a failed write never
  // leaves a truncated PNG in place of a good one.
  TempOutput out(path);
  if (out.file() == nullptr) {
    error = "libpng cannot open output for PNG write.";
    return false;
  }
  png_structp png = png_create_write_struct(png_detail::kPngVersion, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    error = "libpng cannot create PNG writer.";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "libpng cannot create PNG info.";
    return false;
  }
  png_set_write_fn(png, out.file(), png_write_callback, png_flush_callback);

  const double d = (std::isfinite(dpi) && dpi > 0) ? static_cast<double>(dpi) : 96.0;
  // Halves away from zero, like lround; values a pHYs chunk cannot hold
  // (above 2^31 - 1) leave the chunk out.
  const double ppm = std::round(d / 0.0254);
  const png_uint_32 pixels_per_metre = ppm > 0 && ppm <= 2147483647.0 ? static_cast<png_uint_32>(ppm) : 0;

  std::vector<png_bytep> rows(height);
  auto* base = const_cast<std::uint8_t*>(rgba.data());  // libpng takes non-const rows but only reads them
  for (std::size_t y = 0; y < height; ++y) rows[y] = base + y * stride;
  const bool written = guarded_write(png, info, width, height, pixels_per_metre, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!written) {
    error = "libpng PNG write failed.";
    return false;
  }
  if (!out.commit(path)) {
    error = "libpng PNG write failed.";
    return false;
  }
  return true;
}

}  // namespace

bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& rgba, std::string* error) {
  std::string message;
  bool ok = false;
  try {
    ok = write_png_impl(path, width, height, dpi, rgba, message);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown libpng PNG write error.";
  }
  if (!ok && error) *error = message;
  return ok;
}

bool write_png_file(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                    const std::vector<std::uint8_t>& rgba, std::string* error) {
  return write_png_rgba(path, width, height, dpi, rgba, error);
}

}  // namespace qor
