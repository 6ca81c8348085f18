/*
 * Classifies source paths by their text, derives file names from them, and builds the white
 * coverage plane of a decoded image. The path tests rest on the kind lookup of source_path_kind.h,
 * and the overloads taking a request pass on its path alone. Both coverage functions first run one
 * shared check of geometry, buffer size and channel indexes, then hand its result to one shared
 * plane builder. They differ just in what an image without a white or alpha channel gets. Nothing
 * here keeps state between calls.
 */
#include "imaging/loaded_image.h"

#include "core/ascii_text.h"
#include "imaging/source_path_kind.h"

#include <filesystem>
#include <limits>
#include <stdexcept>

namespace qor {

std::string lower_case_extension(const std::string& path) {
  // Deliberately not stopping at directory separators: callers rely on the
  // plain "text after the last dot" rule.
  const auto dot = path.rfind('.');
  // A trailing dot counts as no extension: "scan." gives an empty string, as "scan" does.
  if (dot == std::string::npos || dot + 1 >= path.size()) return {};
  return to_lower_ascii(path.substr(dot + 1));
}

bool is_tiff_path(const std::string& path) { return classify_source_path(path) == SourcePathKind::tiff; }

bool is_decodable_raster_path(const std::string& path) {
  // A bare "png" ends here with false, while a bare "jpeg" is long enough to reach the extension
  // lookup below.
  if (path.size() < 4) return false;
  // Without a dot the whole text counts as the extension.
  if (path.find('.') == std::string::npos) {
    return is_decoded_raster_kind(source_path_kind_of_extension(to_lower_ascii(path)));
  }
  return is_decoded_raster_kind(classify_source_path(path));
}

bool is_pdf_path(const std::string& path) { return classify_source_path(path) == SourcePathKind::pdf; }

bool is_photoshop_path(const std::string& path) {
  return classify_source_path(path) == SourcePathKind::photoshop;
}

bool is_paged_image_path(const std::string& path) { return is_pdf_path(path); }

bool is_supported_image_path(const std::string& path) {
  return is_tiff_path(path) || is_decodable_raster_path(path) || is_pdf_path(path) ||
         is_photoshop_path(path);
}

bool is_tiff_path(const ImageLoadRequest& r) { return is_tiff_path(r.source_path); }
bool is_decodable_raster_path(const ImageLoadRequest& r) { return is_decodable_raster_path(r.source_path); }
bool is_pdf_path(const ImageLoadRequest& r) { return is_pdf_path(r.source_path); }
bool is_photoshop_path(const ImageLoadRequest& r) { return is_photoshop_path(r.source_path); }
bool is_paged_image_path(const ImageLoadRequest& r) { return is_paged_image_path(r.source_path); }
bool is_supported_image_path(const ImageLoadRequest& r) { return is_supported_image_path(r.source_path); }

std::string source_file_name(const std::string& path) {
  try {
    return std::filesystem::path(path).filename().string();
  } catch (...) {
    // Reached when the path conversion throws; cuts after the last separator of either style, so
    // "in\a/b.png" gives "b.png".
    const auto sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep + 1);
  }
}

// The result is worked out from text and the current directory: ".." is folded without asking the
// disk, links are not followed and the file need not exist. If a step throws, the path comes back
// as given and may still be relative.
std::string absolute_source_path(const std::string& path) {
  try {
    std::filesystem::path p(path);
    if (!p.is_absolute()) p = std::filesystem::current_path() / p;
    return p.lexically_normal().string();
  } catch (...) {
    return path;
  }
}

std::string sanitize_image_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // The unsigned view keeps bytes from 128 up, such as those of UTF-8 letters; as negative chars
    // they would pass the "< 32" test and turn into underscores.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
        c == '<' || c == '>' || c == '|' || c == '"') {
      c = '_';
    }
  }
  if (out.empty()) out = "image";
  return out;
}

std::uint64_t checked_image_size(std::uint64_t a, std::uint64_t b, const char* what) {
  // Dividing first avoids the wrapped product: for a = b = 2^32 the limit is 2^32 - 1, so b
  // exceeds it and the call throws. The zero test guards the division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    throw std::runtime_error(std::string("ImageLoader: ") + what + " size overflow");
  }
  return a * b;
}

namespace {

// Where the white coverage of an image comes from, after the checks every
// derivation of it makes.
struct CoverageSource {
  std::uint64_t pixels = 0;
  const ImageChannel* white = nullptr;
  const ImageChannel* alpha = nullptr;
};

// The returned pointers refer into image.channels, so the result must not outlive the image or a
// change to that list.
CoverageSource checked_coverage_source(const LoadedImage& image) {
  static const char* kInconsistent = "ImageLoader: inconsistent LoadedImage geometry for white coverage";
  if (image.width == 0) {
    if (image.height == 0 && image.channel_count == 0 && image.pixels.empty()) return {};
    throw std::runtime_error(kInconsistent);
  }
  if (image.height == 0 || image.channel_count == 0) throw std::runtime_error(kInconsistent);

  const std::uint64_t n = checked_image_size(image.width, image.height, "white coverage pixel");
  const std::uint64_t bytes = checked_image_size(n, image.channel_count, "white coverage pixel buffer");
  if (image.pixels.size() != bytes) {
    throw std::runtime_error("ImageLoader: interleaved pixel buffer size mismatch for white coverage");
  }
  CoverageSource src;
  src.pixels = n;
  for (const auto& ch : image.channels) {
    if (ch.role != ImageChannelRole::white && ch.role != ImageChannelRole::alpha) continue;
    // Duplicates are range-checked too, although the first channel of each role is the one kept
    // below.
    if (ch.sample_index >= image.channel_count) {
      throw std::runtime_error("ImageLoader: channel map index out of range for white coverage");
    }
    if (ch.role == ImageChannelRole::white && !src.white) src.white = &ch;
    if (ch.role == ImageChannelRole::alpha && !src.alpha) src.alpha = &ch;
  }
  return src;
}

std::vector<std::uint8_t> coverage_plane(const LoadedImage& image, const CoverageSource& src) {
  const std::uint64_t n = src.pixels;
  const ImageChannel* white = src.white;
  const ImageChannel* alpha = src.alpha;
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(n), 255);
  const std::size_t stride = image.channel_count;
  const std::uint8_t* px = image.pixels.data();
  if (white) {
    const std::size_t s = white->sample_index;
    for (std::size_t i = 0; i < coverage.size(); ++i) {
      // Inverts the stored complement: a sample of 55 means coverage 200. With 5 channels and
      // sample index 4, pixel 2 reads byte 2 * 5 + 4 = 14, inside the buffer because its size and
      // the index were checked before.
      coverage[i] = static_cast<std::uint8_t>(255 - px[i * stride + s]);
    }
  } else if (alpha) {
    const std::size_t s = alpha->sample_index;
    for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] = px[i * stride + s];
  }
  return coverage;
}

}  // namespace

std::vector<std::uint8_t> white_coverage_from_channels(const LoadedImage& image) {
  const CoverageSource src = checked_coverage_source(image);
  if (src.pixels == 0) return {};
  return coverage_plane(image, src);
}

std::vector<std::uint8_t> loaded_white_coverage(const LoadedImage& image) {
  const CoverageSource src = checked_coverage_source(image);
  // Tested after the checks, so a malformed image still throws even when it has neither channel.
  if (src.pixels == 0 || (!src.white && !src.alpha)) return {};
  return coverage_plane(image, src);
}

}  // namespace qor
