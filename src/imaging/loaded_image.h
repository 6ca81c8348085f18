#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// What a source file is, as far as the readers are concerned. 0 only appears in
// records that have not been filled yet.
enum class ImageSourceKind : std::uint8_t {
  unknown = 0,
  tiff = 1,
  decoded_raster = 2,  // PNG, JPEG, BMP, WebP
  pdf_page = 3,
  photoshop = 4,       // PSD, PSB
};

enum class ImageChannelRole : std::uint8_t {
  cyan = 0,
  magenta = 1,
  yellow = 2,
  black = 3,
  white = 4,
  spot = 5,
  alpha = 6,
  none = 255,  // a colour component without an ink role: red, green, blue, gray
};

// One sample position of a pixel.
struct ImageChannel {
  ImageChannelRole role = ImageChannelRole::none;
  std::string name;
  std::uint8_t sample_index = 0;
};

// True when one of the channels has the role.
inline bool has_role(const std::vector<ImageChannel>& channels, ImageChannelRole role) {
  for (const ImageChannel& c : channels) {
    if (c.role == role) return true;
  }
  return false;
}

struct ImageLoadRequest {
  std::string source_path;
  std::int32_t page_index = 0;  // only read for paged formats (PDF)
};

// A source decoded whole. Samples are amounts (255 = full ink or full opacity);
// a white sample holds the complement of white coverage. Immutable once the
// loader returns; shared read-only by shared pointer.
struct LoadedImage {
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
  std::vector<ImageChannel> channels;
  std::vector<std::uint8_t> pixels;          // width * height * channel_count, interleaved
  // width * height bytes; empty for an empty image, and for one with neither a
  // white nor an alpha channel, whose coverage is 255 everywhere: every reader
  // takes a pixel past the plane's end as full coverage.
  std::vector<std::uint8_t> white_coverage;
  std::vector<std::string> notes;
};

// Extension tests: text only, the file is never touched.
std::string lower_case_extension(const std::string& path);
bool is_tiff_path(const std::string& path);
bool is_decodable_raster_path(const std::string& path);
bool is_pdf_path(const std::string& path);
bool is_photoshop_path(const std::string& path);
bool is_paged_image_path(const std::string& path);
bool is_supported_image_path(const std::string& path);

bool is_tiff_path(const ImageLoadRequest& request);
bool is_decodable_raster_path(const ImageLoadRequest& request);
bool is_pdf_path(const ImageLoadRequest& request);
bool is_photoshop_path(const ImageLoadRequest& request);
bool is_paged_image_path(const ImageLoadRequest& request);
bool is_supported_image_path(const ImageLoadRequest& request);

// Names derived from a source path; these never fail.
std::string source_file_name(const std::string& path);
std::string absolute_source_path(const std::string& path);
std::string sanitize_image_name(const std::string& name);

// a * b, or std::runtime_error "ImageLoader: <what> size overflow".
std::uint64_t checked_image_size(std::uint64_t a, std::uint64_t b, const char* what);

// The white-ink coverage plane of an image whose geometry, pixels and channels
// are set: from the first white channel (inverted), else the first alpha
// channel, else 255 everywhere.
std::vector<std::uint8_t> white_coverage_from_channels(const LoadedImage& image);

// The plane the loaders store: white_coverage_from_channels, after the same
// checks, except that an image with neither a white nor an alpha channel keeps
// an empty plane instead of width * height bytes of 255 (108 MB for a
// 12000 x 9000 photo that nothing reads).
std::vector<std::uint8_t> loaded_white_coverage(const LoadedImage& image);

}  // namespace qor
