/*
 * Loads a picture file of several kinds into one common form, LoadedImage, with names, geometry,
 * resolution, a channel list, interleaved 8-bit pixels and white coverage. load_image picks a
 * loader by path; the loader runs its reader inside decode_stage, takes the names from start_image
 * and then settles channels and pixels. White coverage is set last, because it is normally
 * computed from the finished image. A PDF page that has already been rendered can enter directly
 * through loaded_image_from_pdf_page. Failures are reported as exceptions.
 */
#include "imaging/image_loader.h"

#include "core/logger.h"
#include "imaging/image_decode_service.h"
#include "imaging/pdf/internal/pdf_render_service.h"
#include "imaging/pdf/internal/pdf_spot_white.h"
#include "imaging/psd/internal/psd_reader.h"
#include "imaging/tiff/tiff_reader.h"

#include <algorithm>
#include <stdexcept>

namespace qor {
namespace {

// Runs a reader and rethrows its failure with the loader's prefix and the path.
template <class Fn>
auto decode_stage(const char* prefix, const std::string& path, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    // The prefix brings the opening quote and the closing one is added here, giving "... TIFF
    // 'a.tif': reason". The original exception type is lost: even a std::bad_alloc arrives at the
    // caller as a std::runtime_error.
    throw std::runtime_error(std::string(prefix) + path + "': " + e.what());
  }
}

LoadedImage start_image(const ImageLoadRequest& request) {
  LoadedImage img;
  img.source_path = request.source_path;
  img.absolute_path = absolute_source_path(request.source_path);
  img.file_name = source_file_name(request.source_path);
  img.sanitized_name = sanitize_image_name(img.file_name);
  return img;
}

ImageChannel channel(ImageChannelRole role, const char* name, std::uint8_t sample) {
  ImageChannel c;
  c.role = role;
  c.name = name;
  c.sample_index = sample;
  return c;
}

// Red, Green and Blue carry the role none and are told apart by name and sample index. Alpha is
// expected at sample 3.
void add_rgb_channels(std::vector<ImageChannel>& channels, bool alpha) {
  channels.push_back(channel(ImageChannelRole::none, "Red", 0));
  channels.push_back(channel(ImageChannelRole::none, "Green", 1));
  channels.push_back(channel(ImageChannelRole::none, "Blue", 2));
  if (alpha) channels.push_back(channel(ImageChannelRole::alpha, "Alpha", 3));
}

// Carries the results out of the decoding lambda, since the reader itself lives only inside it.
struct TiffDecoded {
  TiffMeta meta;
  bool restored = false;
  std::vector<std::uint8_t> pixels;
};

}  // namespace

// Ends in one of three ways: restored layer transparency as RGBA, grayscale widened to RGB or
// RGBA, or the samples as stored with spot channels turned round where needed.
LoadedImage load_tiff_image(const ImageLoadRequest& request) {
  const std::string& path = request.source_path;
  TiffDecoded d = decode_stage("ImageLoader: failed to load TIFF '", path, [&] {
    TiffDecoded out;
    TiffReader reader;
    reader.open(path);
    out.meta = reader.meta();
    out.restored = reader.restore_photoshop_layer_transparency(out.meta, out.pixels);
    // The ordinary read runs only when the restoration did not deliver pixels, so the image is not
    // read a second time for nothing.
    if (!out.restored) out.pixels = reader.read_all();
    reader.close();
    return out;
  });
  const TiffMeta& m = d.meta;
  LoadedImage img = start_image(request);
  img.kind = ImageSourceKind::tiff;
  img.page_index = 0;
  img.page_count = 1;
  img.width = m.width;
  img.height = m.height;
  // A missing horizontal resolution becomes 300, and a missing vertical one follows the
  // horizontal: 150 and 0 give 150 by 150, 0 and 0 give 300 by 300.
  img.dpi_x = m.dpi_x > 0.0f ? m.dpi_x : 300.0f;
  img.dpi_y = m.dpi_y > 0.0f ? m.dpi_y : img.dpi_x;
  img.is_rgb = m.is_rgb;
  img.is_grayscale = m.is_grayscale;
  img.is_cmyk = !m.is_rgb && has_role(m.channels, ImageChannelRole::cyan);
  img.has_alpha = has_role(m.channels, ImageChannelRole::alpha);

  // Tested before grayscale, because restored pixels are RGBA whatever the file's own colour mode
  // was. The flags set above from the metadata are therefore overwritten.
  if (d.restored) {
    img.channel_count = 4;
    add_rgb_channels(img.channels, true);
    img.is_rgb = true;
    img.is_cmyk = false;
    img.is_grayscale = false;
    img.has_alpha = true;
    img.pixels = std::move(d.pixels);
  } else if (m.is_grayscale) {
    img.channel_count = img.has_alpha ? 4 : 3;
    add_rgb_channels(img.channels, img.has_alpha);
    const std::uint64_t n = checked_image_size(m.width, m.height, "grayscale TIFF raw buffer");
    const std::uint64_t raw = checked_image_size(n, m.samples_per_pixel, "grayscale TIFF raw buffer");
    // The loop below indexes the raw buffer without bounds checks, so its size must match exactly:
    // 2 by 1 pixels with 2 samples need 4 bytes.
    if (d.pixels.size() != raw) throw std::runtime_error("ImageLoader: grayscale TIFF pixel buffer size mismatch");
    int alpha_sample = -1;
    // The first alpha channel decides and the search stops there; later ones are ignored.
    for (const auto& c : m.channels)
      if (c.role == ImageChannelRole::alpha) {
        if (c.sample_index < m.samples_per_pixel) alpha_sample = c.sample_index;
        break;
      }
    const std::size_t out_cc = alpha_sample >= 0 ? 4 : 3;
    img.pixels.resize(static_cast<std::size_t>(checked_image_size(n, out_cc, "grayscale TIFF RGB buffer")));
    const std::size_t spp = m.samples_per_pixel;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* src = d.pixels.data() + i * spp;
      std::uint8_t* dst = img.pixels.data() + i * out_cc;
      // The first sample is the gray value and is repeated: gray 80 with alpha 200 becomes 80, 80,
      // 80, 200, and without alpha 80, 80, 80. Further samples of the pixel are dropped.
      dst[0] = dst[1] = dst[2] = src[0];
      if (alpha_sample >= 0) dst[3] = src[alpha_sample];
    }
  } else {
    img.channel_count = m.samples_per_pixel;
    img.channels = m.channels;
    img.pixels = std::move(d.pixels);
    // Spot samples stored inverted are flipped in place, so 30 becomes 225; other channels stay as
    // read.
    if (m.spot_channels_inverted && img.width && img.height && img.channel_count && !img.pixels.empty()) {
      const std::uint64_t n = checked_image_size(img.width, img.height, "inverse spot TIFF");
      const std::uint64_t bytes = checked_image_size(n, img.channel_count, "inverse spot TIFF buffer");
      if (img.pixels.size() != bytes)
        throw std::runtime_error("ImageLoader: inverse spot TIFF pixel buffer size mismatch");
      const std::size_t cc = img.channel_count;
      for (const auto& c : img.channels) {
        // A sample index beyond the pixel is skipped, since i * cc + index would land in the next
        // pixel, or past the buffer at the last one.
        if (c.role != ImageChannelRole::spot || c.sample_index >= cc) continue;
        for (std::size_t i = 0; i < n; ++i) {
          auto& v = img.pixels[i * cc + c.sample_index];
          v = static_cast<std::uint8_t>(255 - v);
        }
      }
    }
  }
  // Must come after the widening and flipping above, as it looks at the final channels and pixels.
  img.white_coverage = loaded_white_coverage(img);
  return img;
}

LoadedImage load_decoded_raster_image(const ImageLoadRequest& request) {
  const std::string& path = request.source_path;
  DecodedRgbaImage d = decode_stage("ImageLoader: failed to load raster image '", path,
                                    [&] { return image_decode_service().decode(path); });
  LoadedImage img = start_image(request);
  img.kind = ImageSourceKind::decoded_raster;
  img.page_index = 0;
  img.page_count = 1;
  img.width = d.width;
  img.height = d.height;
  // The fallback here is 96 dpi, not the 300 of the TIFF and Photoshop loaders.
  img.dpi_x = img.dpi_y = d.dpi > 0.0f ? d.dpi : 96.0f;
  // Stays 4 even without transparency, when the channel list names just three. Code stepping
  // through the pixels must use channel_count and not the length of the list.
  img.channel_count = 4;
  img.is_rgb = true;
  img.has_alpha = d.has_alpha;
  img.pixels = std::move(d.pixels);
  add_rgb_channels(img.channels, d.has_alpha);
  img.white_coverage = loaded_white_coverage(img);
  return img;
}

LoadedImage load_photoshop_image(const ImageLoadRequest& request) {
  const std::string& path = request.source_path;
  PsdImage d = decode_stage("ImageLoader: failed to load Photoshop file '", path,
                            [&] { return load_psd_image_file(path); });
  const TiffMeta& m = d.meta;
  LoadedImage img = start_image(request);
  img.kind = ImageSourceKind::photoshop;
  img.page_index = 0;
  img.page_count = 1;
  img.width = m.width;
  img.height = m.height;
  img.dpi_x = m.dpi_x > 0.0f ? m.dpi_x : 300.0f;
  img.dpi_y = m.dpi_y > 0.0f ? m.dpi_y : img.dpi_x;
  img.channel_count = m.samples_per_pixel;
  // All four process colours must be present here, while the TIFF loader is content with cyan in a
  // file that is not RGB.
  img.is_cmyk = has_role(m.channels, ImageChannelRole::cyan) && has_role(m.channels, ImageChannelRole::magenta) &&
                has_role(m.channels, ImageChannelRole::yellow) && has_role(m.channels, ImageChannelRole::black);
  img.has_alpha = has_role(m.channels, ImageChannelRole::alpha);
  img.channels = m.channels;
  img.pixels = std::move(d.pixels);
  img.white_coverage = loaded_white_coverage(img);
  return img;
}

// The page_index argument chooses the page; request.page_index is not looked at.
LoadedImage load_pdf_image(const ImageLoadRequest& request, std::uint32_t page_index, float dpi) {
  const std::string& path = request.source_path;
  PdfRenderedPage page = decode_stage("ImageLoader: failed to rasterize PDF '", path,
                                      [&] { return pdf_render_service().render(path, page_index, dpi); });
  return loaded_image_from_pdf_page(request, dpi, std::move(page));
}

LoadedImage loaded_image_from_pdf_page(const ImageLoadRequest& request, float dpi, PdfRenderedPage page) {
  const std::string& path = request.source_path;
  LoadedImage img = start_image(request);
  img.kind = ImageSourceKind::pdf_page;
  img.page_index = static_cast<std::int32_t>(page.info.page_index);
  // A renderer that gives no page count is taken to have one page.
  img.page_count = page.info.page_count != 0 ? page.info.page_count : 1;

  const std::string& status = page.spot_white_status;
  // Warns when the page looked like a spot-white candidate but gave no mask, unless the status
  // says there was no candidate. Loading goes on with the rendered pixels, and the note travels
  // with the image.
  if (page.info.spot_white_candidate && !page.has_spot_white &&
      status.find("no spot-white candidate") == std::string::npos) {
    const std::string shown = status.empty() ? std::string("unknown") : status;
    img.notes.push_back(pdf_spot_white_status_text(shown));
    Logger::log(LogLevel::warn, "ImageLoader(PDF): possible spot-white separation detected; ",
                pdf_spot_white_degraded_token(), " in '", path,
                "'. Best-effort PDF spot parser did not extract a supported spot mask; status: ", shown,
                ". Processing as flat raster PDF using rendered alpha; this is not PDF separation extraction.");
  }
  if (page.has_spot_white) {
    Logger::log(LogLevel::debug, "ImageLoader(PDF): extracted spot-white mask from '", path,
                "' and mapped it to explicit white coverage. Status: ",
                status.empty() ? std::string("extracted spot-white mask") : status, ".");
  }

  img.width = page.info.width;
  img.height = page.info.height;
  // Falls back to the dpi the page was requested at.
  img.dpi_x = page.info.dpi_x > 0.0f ? page.info.dpi_x : dpi;
  img.dpi_y = page.info.dpi_y > 0.0f ? page.info.dpi_y : img.dpi_x;
  const bool spot = page.has_spot_white != 0;
  img.channel_count = spot ? 5 : 4;
  img.is_rgb = true;
  if (img.width == 0 || img.height == 0)
    throw std::runtime_error("ImageLoader(PDF): renderer produced empty raster geometry");

  const std::uint64_t n = checked_image_size(img.width, img.height, "PDF pixel geometry");
  const std::uint64_t rgba_size = checked_image_size(n, 4, "PDF RGBA buffer");
  // These checks come before the loops, which index all the buffers by pixel number. An empty
  // process alpha or mask means it is absent, but the spot-white flag and its buffer must agree.
  if (page.rgba.size() != rgba_size) throw std::runtime_error("ImageLoader(PDF): renderer RGBA buffer size mismatch");
  if (!page.process_alpha.empty() && page.process_alpha.size() != n)
    throw std::runtime_error("ImageLoader(PDF): renderer process alpha coverage size mismatch");
  if (!page.process_alpha_mask.empty() && page.process_alpha_mask.size() != n)
    throw std::runtime_error("ImageLoader(PDF): renderer process alpha coverage mask size mismatch");
  if (spot && page.spot_white.size() != n)
    throw std::runtime_error("ImageLoader(PDF): renderer spot white coverage size mismatch");
  if (!spot && !page.spot_white.empty())
    throw std::runtime_error("ImageLoader(PDF): renderer spot white coverage flag mismatch");

  if (!page.process_alpha.empty()) {
    bool transparent = false;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t& a = page.rgba[i * 4 + 3];
      // Process alpha replaces the rendered alpha where the mask is nonzero, or everywhere without
      // a mask. A rendered 255 with process alpha 128 becomes 128 under mask 1 and stays 255 under
      // mask 0.
      if (page.process_alpha_mask.empty() || page.process_alpha_mask[i] != 0) a = page.process_alpha[i];
      if (a != 255) transparent = true;
    }
    if (!transparent)
      for (std::size_t i = 0; i < n && !transparent; ++i) transparent = page.rgba[i * 4 + 3] != 255;
    // The renderer's own flag no longer fits once alpha values were replaced, so it is set from
    // the new ones.
    page.has_transparency = transparent ? 1 : 0;
  }
  // A spot page lists Alpha even when fully opaque, so that the channel list has no gap between
  // Blue at 2 and White at 4.
  img.has_alpha = page.has_transparency || spot;

  if (spot) {
    img.pixels.resize(static_cast<std::size_t>(checked_image_size(n, 5, "PDF pixel buffer")));
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(page.rgba.data() + i * 4, 4, img.pixels.data() + i * 5);
      // The fifth sample holds the coverage inverted: 255 becomes 0 and 64 becomes 191. The
      // white_coverage set below keeps it uninverted.
      img.pixels[i * 5 + 4] = static_cast<std::uint8_t>(255 - page.spot_white[i]);
    }
  } else {
    img.pixels = std::move(page.rgba);
  }
  add_rgb_channels(img.channels, img.has_alpha);
  if (spot) img.channels.push_back(channel(ImageChannelRole::white, "White", 4));
  // Moves the mask out of the page, so this must stay behind the loop that reads it.
  img.white_coverage = spot ? std::move(page.spot_white) : loaded_white_coverage(img);
  return img;
}

// The first matching test wins. Only the PDF branch uses request.page_index; the other loaders
// report page 0 of 1.
LoadedImage load_image(const ImageLoadRequest& request) {
  if (is_tiff_path(request)) return load_tiff_image(request);
  if (is_decodable_raster_path(request)) return load_decoded_raster_image(request);
  if (is_pdf_path(request)) return load_pdf_image(request, static_cast<std::uint32_t>(request.page_index), 300.0f);
  if (is_photoshop_path(request)) return load_photoshop_image(request);
  throw std::runtime_error("ImageLoader: unsupported image extension: " + request.source_path);
}

}  // namespace qor
