// This build carries no PDFium binding yet: the service reports the runtime as
// unavailable and every probe and render fails with that reason, exactly as a
// missing library would make it.

#include "imaging/pdf_render_service.h"

#include <stdexcept>

namespace qor {
namespace {

const char* const kRuntimeError = "libpdfium.so is unavailable";

class DefaultPdfRenderService final : public PdfRenderService {
 public:
  PdfRendererAvailability availability() override {
    PdfRendererAvailability a;
    a.message = std::string("PDF renderer: packaged PDFium runtime is required but unavailable: ") + kRuntimeError;
    return a;
  }
  PdfPageInfo probe(const std::string& path, std::uint32_t, float) override { unavailable("probe", path); }
  PdfRenderedPage render(const std::string& path, std::uint32_t, float) override { unavailable("render", path); }

 private:
  [[noreturn]] static void unavailable(const char* op, const std::string& path) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): PDFium is required but unavailable for ") + op + " '" +
                             path + "': " + kRuntimeError);
  }
};

}  // namespace

PdfRenderService& pdf_render_service() {
  static DefaultPdfRenderService service;
  return service;
}

}  // namespace qor
