#pragma once

// The one front through which the system decodes, probes and writes ordinary
// raster files and reaches PDF pages. Callers never pick a codec themselves.

#include "imaging/pdf/internal/pdf_render_service.h"
#include "imaging/png/png_io.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct DecodeBackendInfo {
  std::array<std::uint8_t, 4> flags{};
  std::string backend_id;
  std::string description;
  std::int32_t backend_kind = 0;
};

class ImageDecodeService {
 public:
  virtual ~ImageDecodeService() = default;
  virtual DecodeBackendInfo capabilities() const = 0;
  virtual DecodeBackendInfo pdf_availability() const = 0;
  virtual DecodedRgbaImage decode(const std::string& path) const = 0;
  virtual DecodedRgbaImage decode_scaled(const std::string& path, std::int32_t max_side, ImageProbeInfo* probe_out,
                                         bool large_budget) const = 0;
  virtual ImageProbeInfo probe(const std::string& path) const = 0;
  virtual AlphaCropRect alpha_bounds(const std::string& path) const = 0;
  virtual bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                         const std::vector<std::uint8_t>& rgba, std::string* error) const = 0;
  virtual PdfPageInfo probe_pdf(const std::string& path, std::uint32_t page, float dpi) const = 0;
  virtual PdfRenderedPage render_pdf(const std::string& path, std::uint32_t page, float dpi) const = 0;
};

// The process-wide, stateless service.
ImageDecodeService& image_decode_service();

}  // namespace qor
