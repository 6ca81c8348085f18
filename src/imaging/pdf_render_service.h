/*
 * Defines the abstract service that tells whether PDF rendering is available, probes a page and
 * renders it, with the plain structs that carry the answers.
 */
#pragma once

// PDF pages rendered to RGBA by PDFium, with the spot-white planes of the page.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct PdfPageInfo {
  std::int32_t page_count = 0;
  std::uint32_t page_index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 0.0f;
  float dpi_y = 0.0f;
  float width_inches = 0.0f;
  float height_inches = 0.0f;
  std::uint8_t spot_white_candidate = 0;
};

// Carries the same page facts a probe returns, plus the pixel data and the outcome of the
// spot-white extraction.
struct PdfRenderedPage {
  PdfPageInfo info;
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> spot_white;
  std::vector<std::uint8_t> process_alpha;
  std::vector<std::uint8_t> process_alpha_mask;
  std::uint8_t has_transparency = 0;
  std::uint8_t has_spot_white = 0;
  std::uint8_t extraction_attempted = 0;
  std::uint8_t extraction_completed = 0;
  std::string spot_white_status;
};

// Defaults to unavailable, so an implementation that fills in only message already reports a
// missing backend.
struct PdfRendererAvailability {
  bool available = false;
  bool render_available = false;
  std::string backend = "pdfium";
  std::string message;
  std::int32_t backend_kind = 2;
};

// With no status in the results of probe and render, a missing runtime reaches the caller as an
// exception; availability() reports it without throwing.
class PdfRenderService {
 public:
  virtual ~PdfRenderService() = default;
  virtual PdfRendererAvailability availability() = 0;
  virtual PdfPageInfo probe(const std::string& path, std::uint32_t page, float dpi) = 0;
  virtual PdfRenderedPage render(const std::string& path, std::uint32_t page, float dpi) = 0;
};

// The process-wide service.
PdfRenderService& pdf_render_service();

}  // namespace qor
