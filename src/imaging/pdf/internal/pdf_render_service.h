#pragma once

// PDF pages rendered to RGBA by PDFium, with the spot-white planes of the page.

#include <cstdint>
#include <stdexcept>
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

struct PdfRendererAvailability {
  bool available = false;
  bool render_available = false;
  std::string backend = "pdfium";
  std::string message;
  std::int32_t backend_kind = 2;
};

class PdfRenderService {
 public:
  virtual ~PdfRenderService() = default;
  virtual PdfRendererAvailability availability() = 0;
  virtual PdfPageInfo probe(const std::string& path, std::uint32_t page, float dpi) = 0;
  virtual PdfRenderedPage render(const std::string& path, std::uint32_t page, float dpi) = 0;
};

// The process-wide service.
PdfRenderService& pdf_render_service();

struct PdfiumRuntime;

// A failure reported by one of PDFium's own calls (document load, page load,
// bitmap creation); only these mark a file as failed.
class PdfiumCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kPdfRgbaBufferCap = 1ull << 30;

// The service operations on the process-wide runtime, and on a given one.
PdfRendererAvailability pdf_renderer_availability();
PdfRendererAvailability pdf_renderer_availability(const PdfiumRuntime& runtime);
PdfRendererAvailability& query_pdf_render_availability(PdfRendererAvailability& out);
PdfPageInfo probe_pdf_page(const std::string& path, std::uint32_t page, float dpi);
PdfPageInfo probe_pdf_page(const PdfiumRuntime& runtime, const std::string& path, std::uint32_t page, float dpi);
PdfRenderedPage render_pdf_page(const std::string& path, std::uint32_t page, float dpi);
PdfRenderedPage render_pdf_page(const PdfiumRuntime& runtime, const std::string& path, std::uint32_t page,
                                float dpi);

// The checks made before any PDFium work, in this order.
void validate_pdf_render_request(const std::string& path, float dpi);
void require_pdf_header(const std::string& path);

// round(dpi * points / 72), at least 1; `which` is "width" or "height".
std::uint32_t pdf_points_to_pixels(double points, float dpi, const char* which);
void check_pdf_rgba_buffer_size(std::uint64_t width, std::uint64_t height);
void check_pdfium_bitmap_limits(std::uint64_t width, std::uint64_t height);

// "success", "unknown error", ... after PDFium's error codes 0 to 6.
std::string pdfium_error_text(unsigned long code);

}  // namespace qor
