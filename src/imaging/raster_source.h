#pragma once

#include "imaging/loaded_image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor {

// Description of a source's delivered pixels. The fields up to `channels`
// match those of LoadedImage.
struct RasterSourceMeta {
  std::string source_path;
  std::string absolute_path;
  std::string file_name;
  std::string sanitized_name;
  ImageSourceKind kind = ImageSourceKind::unknown;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  std::uint16_t channel_count = 0;
  bool is_rgb = false;
  bool is_cmyk = false;
  bool is_grayscale = false;
  bool has_alpha = false;
  bool spot_channels_inverted = false;
  // May list fewer samples than channel_count (an opaque PNG delivers RGBA but
  // lists only red, green and blue).
  std::vector<ImageChannel> channels;
};

struct RasterRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RasterSourceReadStats {
  std::uint64_t row_reads = 0;     // read_rows calls, failed ones and those made by read_region included
  std::uint64_t region_reads = 0;  // read_region calls
  std::uint64_t full_decodes = 0;  // whole-image decodes the source had to make
};

// Band-by-band access to one source image, so callers never need the whole
// decoded image at once. Not thread-safe: one reader at a time per source.
// Reads report failure through false and the optional error text; they only
// throw when the output vector cannot be allocated.
class RasterSource {
 public:
  virtual ~RasterSource() = default;
  virtual const RasterSourceMeta& meta() const = 0;
  virtual bool native_row_reads() const = 0;
  virtual std::string read_strategy() const = 0;
  virtual bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t>& out,
                         std::string* error) = 0;
  virtual bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out, std::string* error) = 0;
  virtual RasterSourceReadStats read_stats() const = 0;
};

// Picks the implementation by extension; throws std::runtime_error
// "RasterSource: unsupported image extension: <path>" for anything else.
// Constructor failures of the chosen implementation propagate unchanged.
std::shared_ptr<RasterSource> open_raster_source(const ImageLoadRequest& request);

// Text after the last '.' anywhere in the path, ASCII-lower-cased; empty when
// there is no dot or it ends the path.
std::string raster_source_extension(const std::string& path);

// Makes a UTF-16 path absolute; an empty result means it could not.
using WidePathAbsolutizer = std::function<std::u16string(const std::u16string& path)>;

// The UTF-16 text of a path as a Windows program hands it over: '/' becomes a
// backslash, and from 260 code units on a drive path gets the \\?\ prefix and
// a UNC path \\?\UNC\ in place of its two leading backslashes. Paths already
// in the \\?\ or \\.\ form stay as they are; empty or invalid UTF-8 gives
// an empty result. A long relative path is first made absolute with
// `make_absolute` (default: joined to the current folder). Files here open by
// their UTF-8 bytes; this is only the text rule.
std::u16string windows_long_path(const std::string& path, const WidePathAbsolutizer& make_absolute = {});

}  // namespace qor
