#pragma once

// libpng plumbing shared by the one-shot PNG operations and the PNG row
// source. libpng reports errors by longjmp; every call that can raise one goes
// through a png_guarded_* function whose frame holds no C++ objects, so the
// jump never skips a destructor.

#include "imaging/png/png_io.h"

#include <png.h>

#include <fstream>
#include <string>

namespace qor::png_detail {

// libpng accepts any library of the same major.minor version.
inline constexpr const char* kPngVersion = "1.6.57";
inline constexpr std::size_t kPngErrorTextBytes = 200;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 0;
  bool interlaced = false;
  bool has_trns = false;
  bool has_alpha = false;  // colour type with alpha, or a tRNS chunk
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
};

// An input file with its libpng read and info structures.
class PngReadHandle {
 public:
  PngReadHandle() = default;
  PngReadHandle(const PngReadHandle&) = delete;
  PngReadHandle& operator=(const PngReadHandle&) = delete;
  ~PngReadHandle() { close(); }

  enum class Open { ok, cannot_open, cannot_create_reader, cannot_create_info };
  // Opens the file and creates the structures with the stream read callback
  // installed and CRC errors fatal in every chunk.
  Open open(const std::string& path);
  void close();
  bool is_open() const { return png_ != nullptr; }

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  // Valid after png_guarded_read_info.
  PngHeader header() const;
  // What libpng said when a guarded call failed ("Not a PNG file",
  // "unexpected end of PNG stream"); empty before any failure.
  const char* error_text() const { return error_; }
  // " (" + error_text() + ")" when there is one, for a failure message.
  std::string error_suffix() const { return error_[0] == '\0' ? std::string() : std::string(" (") + error_ + ")"; }

 private:
  char error_[kPngErrorTextBytes] = {};
  std::ifstream file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool png_guarded_read_info(png_structp png, png_infop info);
// Expands every colour type and depth to 8-bit RGB(A); with `filler` adds an
// opaque alpha where the file has none; with `interlace` lets libpng assemble
// Adam7 passes. Ends with png_read_update_info.
bool png_guarded_setup_rgba(png_structp png, png_infop info, bool filler, bool interlace);
bool png_guarded_read_image(png_structp png, png_bytepp rows);
// Reads `count` rows into dst, rows `stride` bytes apart.
bool png_guarded_read_rows(png_structp png, png_bytep dst, std::size_t stride, std::uint32_t count);
bool png_guarded_read_end(png_structp png, png_infop info);

// Reads the header chunks of a file; throws the probe's failure texts.
PngHeader probe_png_header(const std::string& path);

}  // namespace qor::png_detail
