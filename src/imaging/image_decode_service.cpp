/*
 * Implements the decode service as a thin layer: raster reads go to the image_front functions, PNG
 * writing to write_png_file and PDF calls to the PDF render service. Arguments and results pass
 * through unchanged, apart from the PDF availability, which is translated into a
 * DecodeBackendInfo. Callers reach the single instance through image_decode_service().
 */
#include "imaging/image_decode_service.h"

#include "imaging/image_front.h"

namespace qor {
namespace {

// Only forwards; the format decisions live in the functions it calls.
class WindowsImageDecodeService final : public ImageDecodeService {
 public:
  DecodeBackendInfo capabilities() const override {
    DecodeBackendInfo info;
    info.flags = {1, 0, 1, 1};
    info.backend_id = "shared-libpng-windows-wic";
    info.description =
        "PNG decode/probe/write uses the shared libpng path; JPEG, BMP, and WebP use the WIC raster path on "
        "libjpeg-turbo, libwebp and the built-in BMP reader.";
    info.backend_kind = 2;
    return info;
  }

  DecodeBackendInfo pdf_availability() const override {
    const PdfRendererAvailability a = pdf_render_service().availability();
    DecodeBackendInfo info;
    // Only the first flag carries news here, whether pages can be rendered; the other three are
    // fixed at 0.
    info.flags = {static_cast<std::uint8_t>(a.render_available ? 1 : 0), 0, 0, 0};
    info.backend_id = a.backend;
    info.description = a.message;
    // The renderer numbers its backends differently from DecodeBackendInfo, so its value must not
    // be copied across: its 2 becomes 4, while 2 on this side is what capabilities() reports. 3
    // becomes 5, 0 stays 0, and anything else becomes 3.
    switch (a.backend_kind) {
      case 2: info.backend_kind = 4; break;
      case 0: info.backend_kind = 0; break;
      case 3: info.backend_kind = 5; break;
      default: info.backend_kind = 3; break;
    }
    return info;
  }

  DecodedRgbaImage decode(const std::string& path) const override { return decode_image_rgba(path); }

  DecodedRgbaImage decode_scaled(const std::string& path, std::int32_t max_side, ImageProbeInfo* probe_out,
                                 bool large_budget) const override {
    return decode_image_rgba_scaled(path, max_side, probe_out, large_budget);
  }

  ImageProbeInfo probe(const std::string& path) const override { return probe_image_info(path); }

  AlphaCropRect alpha_bounds(const std::string& path) const override { return scan_alpha_bounds(path); }

  bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                 const std::vector<std::uint8_t>& rgba, std::string* error) const override {
    return write_png_file(path, width, height, dpi, rgba, error);
  }

  PdfPageInfo probe_pdf(const std::string& path, std::uint32_t page, float dpi) const override {
    return pdf_render_service().probe(path, page, dpi);
  }

  PdfRenderedPage render_pdf(const std::string& path, std::uint32_t page, float dpi) const override {
    return pdf_render_service().render(path, page, dpi);
  }
};

}  // namespace

ImageDecodeService& image_decode_service() {
  // Built on the first call; the language makes this initialisation happen once even when several
  // threads arrive together.
  static WindowsImageDecodeService service;
  return service;
}

}  // namespace qor
