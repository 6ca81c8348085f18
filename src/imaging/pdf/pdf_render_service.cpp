// PDF pages through the PDFium binding: request checks, failure memory and
// announcements before the one PDFium lock, then the page's geometry under
// caps, the BGRA render and the spot-white extraction inside it.

#include "imaging/pdf/internal/pdf_render_service.h"

#include "core/logger.h"
#include "imaging/loaded_image.h"
#include "imaging/pdf/internal/pdf_objects.h"
#include "imaging/pdf/internal/pdf_render_failure_memory.h"
#include "imaging/pdf/internal/pdf_spot_white.h"
#include "imaging/pdf/internal/pdfium_runtime.h"
#include "platform/memory_advice.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qor {
namespace {

constexpr std::uint64_t kPdfFileCap = kPdfRenderFileCapMiB << 20;

// PDFium must not be entered by two threads at once, so run_pdfium_operation holds this mutex for
// a whole step, including the closing of its handles.
std::mutex& pdfium_mutex() {
  static std::mutex mu;
  return mu;
}

// The exception type matters: run_pdfium_operation remembers a PdfiumCallError against the file,
// while a plain runtime_error passes through unrecorded. Call this directly after the failing
// PDFium function, before another call can change the last error.
[[noreturn]] void pdfium_error(const PdfiumRuntime& runtime, const std::string& message) {
  throw PdfiumCallError("PdfRenderer(PDFium): " + message + ": " + pdfium_error_text(runtime.FPDF_GetLastError()));
}

// The file's bytes stay alive as long as the document that reads them.
class PdfDocumentHolder {
 public:
  PdfDocumentHolder(const PdfiumRuntime& runtime, std::string bytes) : runtime_(runtime), bytes_(std::move(bytes)) {}
  // The destructor body runs before the members are destroyed, so the document is closed while
  // bytes_ still exists.
  ~PdfDocumentHolder() {
    if (doc_ != nullptr) runtime_.FPDF_CloseDocument(doc_);
  }
  PdfDocumentHolder(const PdfDocumentHolder&) = delete;
  PdfDocumentHolder& operator=(const PdfDocumentHolder&) = delete;
  const std::string& bytes() const { return bytes_; }
  FPDF_DOCUMENT get() const { return doc_; }
  // Takes ownership of doc without closing an earlier one, so it is meant to be called once per
  // holder.
  void reset(FPDF_DOCUMENT doc) { doc_ = doc; }

 private:
  const PdfiumRuntime& runtime_;
  std::string bytes_;
  FPDF_DOCUMENT doc_ = nullptr;
};

// Declare it after the document's holder: locals are destroyed in reverse order, and the page has
// to be closed before its document.
class PdfPageHolder {
 public:
  PdfPageHolder(const PdfiumRuntime& runtime, FPDF_PAGE page) : runtime_(runtime), page_(page) {}
  ~PdfPageHolder() {
    if (page_ != nullptr) runtime_.FPDF_ClosePage(page_);
  }
  PdfPageHolder(const PdfPageHolder&) = delete;
  PdfPageHolder& operator=(const PdfPageHolder&) = delete;
  FPDF_PAGE get() const { return page_; }

 private:
  const PdfiumRuntime& runtime_;
  FPDF_PAGE page_;
};

// Owns only the PDFium handle. The pixels belong to the caller's buffer, which must outlive this
// holder and stays valid after the handle is destroyed.
class PdfBitmapHolder {
 public:
  PdfBitmapHolder(const PdfiumRuntime& runtime, FPDF_BITMAP bitmap) : runtime_(runtime), bitmap_(bitmap) {}
  ~PdfBitmapHolder() {
    if (bitmap_ != nullptr) runtime_.FPDFBitmap_Destroy(bitmap_);
  }
  PdfBitmapHolder(const PdfBitmapHolder&) = delete;
  PdfBitmapHolder& operator=(const PdfBitmapHolder&) = delete;
  FPDF_BITMAP get() const { return bitmap_; }

 private:
  const PdfiumRuntime& runtime_;
  FPDF_BITMAP bitmap_;
};

std::unique_ptr<PdfDocumentHolder> load_pdf_document_bytes(const PdfiumRuntime& runtime, const std::string& path) {
  std::optional<std::string> bytes = read_pdf_file_bytes(path, kPdfFileCap);
  if (!bytes) {
    throw std::runtime_error("PdfRenderer(PDFium): failed to read PDF bytes or file exceeds " +
                             std::to_string(kPdfRenderFileCapMiB) + " MiB cap: " + path);
  }
  if (bytes->empty()) throw std::runtime_error("PdfRenderer(PDFium): PDF file is empty: " + path);
  // The bytes move into the holder before PDFium sees them, because it keeps reading from that
  // address after loading. The holder lives on the heap and cannot be copied, so returning the
  // pointer leaves the address unchanged.
  auto doc = std::make_unique<PdfDocumentHolder>(runtime, std::move(*bytes));
  doc->reset(runtime.FPDF_LoadMemDocument64(doc->bytes().data(), doc->bytes().size(), nullptr));
  if (doc->get() == nullptr) pdfium_error(runtime, "failed to load PDF '" + path + "'");
  return doc;
}

// Has to run before load_page. A bad index then ends in a plain runtime_error instead of a failed
// PDFium call, which would be remembered and block the whole file. It also ensures that the index
// fits the int that load_page casts it to.
std::int32_t checked_page_count(const PdfiumRuntime& runtime, FPDF_DOCUMENT doc, const std::string& path,
                                std::uint32_t page) {
  const int count = runtime.FPDF_GetPageCount(doc);
  if (count < 1) throw std::runtime_error("PdfRenderer(PDFium): PDF has no pages: " + path);
  if (page >= static_cast<std::uint32_t>(count)) {
    throw std::runtime_error("PdfRenderer(PDFium): page index " + std::to_string(page) + " is out of range for " +
                             std::to_string(count) + " page PDF: " + path);
  }
  return count;
}

FPDF_PAGE load_page(const PdfiumRuntime& runtime, FPDF_DOCUMENT doc, std::uint32_t page) {
  FPDF_PAGE handle = runtime.FPDF_LoadPage(doc, static_cast<int>(page));
  if (handle == nullptr) pdfium_error(runtime, "failed to load page " + std::to_string(page));
  return handle;
}

PdfPageInfo compute_pdf_page_geometry(const PdfiumRuntime& runtime, FPDF_DOCUMENT doc, FPDF_PAGE page_handle,
                                      const std::string& path, std::uint32_t page, float dpi) {
  PdfPageInfo info;
  info.page_count = checked_page_count(runtime, doc, path, page);
  info.page_index = page;
  const double width_points = runtime.FPDF_GetPageWidth(page_handle);
  const double height_points = runtime.FPDF_GetPageHeight(page_handle);
  // A PDF point is 1/72 inch, so a page 612 points wide measures 8.5 inches.
  info.width_inches = static_cast<float>(width_points / 72.0);
  info.height_inches = static_cast<float>(height_points / 72.0);
  info.width = pdf_points_to_pixels(width_points, dpi, "width");
  info.height = pdf_points_to_pixels(height_points, dpi, "height");
  info.dpi_x = dpi;
  info.dpi_y = dpi;
  info.spot_white_candidate = pdf_file_has_spot_white_candidate(path) ? 1 : 0;
  // Testing the limits here makes a probe refuse the same sizes as a render, and stops a render
  // before its pixel buffer is allocated.
  check_pdfium_bitmap_limits(info.width, info.height);
  return info;
}

struct BgraRender {
  std::vector<std::uint8_t> rgba;
  bool has_transparency = false;
};

BgraRender create_pdfium_bgra_bitmap(const PdfiumRuntime& runtime, FPDF_PAGE page, std::uint32_t width,
                                     std::uint32_t height) {
  check_pdfium_bitmap_limits(width, height);
  BgraRender out;
  // Four bytes a pixel, with the multiplication done in size_t so that it does not wrap at 32
  // bits.
  assign_fresh_huge_bytes(out.rgba, static_cast<std::size_t>(width) * 4 * height);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // PDFium draws straight into out.rgba with a stride of w * 4, so the vector must not be resized
  // while the bitmap exists.
  PdfBitmapHolder bitmap(runtime, runtime.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, out.rgba.data(), w * 4));
  if (bitmap.get() == nullptr) pdfium_error(runtime, "failed to create BGRA bitmap");
  // Clears to fully transparent, not to white paper, so places the page does not paint keep alpha
  // 0 and count as transparency below.
  runtime.FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0);
  runtime.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, w, h, 0, FPDF_ANNOT | FPDF_LCD_TEXT);
  // BGRA to RGBA in place, a pixel as one word so that the loop vectorizes.
  std::uint8_t* p = out.rgba.data();
  std::uint8_t* const end = p + out.rgba.size();
  // Gathers the AND of all pixels. The top byte stays FF only while each alpha is FF; a single
  // pixel with alpha 80 turns it into 80 for good. The lower bits start at 0 and remain 0, so one
  // comparison after the loop is enough.
  std::uint32_t opaque = 0xFF000000u;
  for (; p != end; p += 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    opaque &= v;
    // On a little-endian machine the bytes B, G, R, A load as 0xAARRGGBB. Alpha and green stay
    // where they are while red and blue change places: 0x80112233 becomes 0x80332211, which is
    // stored as R, G, B, A.
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(p, &v, 4);
  }
  out.has_transparency = opaque != 0xFF000000u;
  return out;
}

// Loads the document and the page as a render does, but draws nothing, so a file PDFium cannot
// open already fails and is remembered here.
PdfPageInfo probe_pdf_page_pdfium(const PdfiumRuntime& runtime, const std::string& path, std::uint32_t page,
                                  float dpi) {
  const auto doc = load_pdf_document_bytes(runtime, path);
  checked_page_count(runtime, doc->get(), path, page);
  const PdfPageHolder handle(runtime, load_page(runtime, doc->get(), page));
  return compute_pdf_page_geometry(runtime, doc->get(), handle.get(), path, page, dpi);
}

PdfRenderedPage render_pdf_page_pdfium(const PdfiumRuntime& runtime, const std::string& path, std::uint32_t page,
                                       float dpi) {
  const auto doc = load_pdf_document_bytes(runtime, path);
  checked_page_count(runtime, doc->get(), path, page);
  const PdfPageHolder handle(runtime, load_page(runtime, doc->get(), page));
  PdfRenderedPage out;
  out.info = compute_pdf_page_geometry(runtime, doc->get(), handle.get(), path, page, dpi);
  BgraRender bitmap = create_pdfium_bgra_bitmap(runtime, handle.get(), out.info.width, out.info.height);
  // The extraction opens the file itself by path. It gets the size of the rendered bitmap, so its
  // planes match the pixels one to one. What it could not do is reported in its status and does
  // not fail the render.
  PdfSpotWhiteExtraction white = extract_pdf_spot_white(path, page, out.info.width, out.info.height);
  out.rgba = std::move(bitmap.rgba);
  out.has_transparency = bitmap.has_transparency ? 1 : 0;
  out.spot_white = std::move(white.spot_white_mask);
  out.process_alpha = std::move(white.process_alpha);
  out.process_alpha_mask = std::move(white.process_alpha_mask);
  out.extraction_attempted = white.extraction_attempted ? 1 : 0;
  out.extraction_completed = white.extraction_completed ? 1 : 0;
  out.spot_white_status = std::move(white.status);
  // Tests the plane in out, since the one in white has been moved from by now.
  out.has_spot_white = out.spot_white.empty() ? 0 : 1;
  return out;
}

// The shared frame of probe and render. Only failures of PDFium's own calls
// are remembered: a page index out of range or a cap is the request's fault,
// and remembering it would refuse every other page of the file.
template <class Step>
auto run_pdfium_operation(const PdfiumRuntime& runtime, const char* operation, const std::string& path, float dpi,
                          Step step) {
  // These checks come before the lock and before PDFium is touched, so a bad request neither waits
  // for a running render nor marks the file as failed.
  validate_pdf_render_request(path, dpi);
  require_pdf_header(path);
  // The key is taken before the step runs, so a failure is filed under the size and time the file
  // had then, even if it is rewritten meanwhile. Probe and render share the key, so a failure in
  // one also refuses the other until the file changes.
  const std::string key = pdf_failure_key(path);
  if (!runtime.available) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): PDFium is required but unavailable for ") + operation +
                             " '" + path + "': " + runtime.error_text());
  }
  if (!pdf_failure_unseen(key)) {
    // The refusal carries the first failure's cause, not only that there was one.
    const std::string cause = remembered_pdf_failure_cause(key);
    throw std::runtime_error(std::string("PdfRenderer(PDFium): previous PDFium ") + operation + " failed for '" + path +
                             "'; non-PDFium fallback is disabled by the product PDFium policy" +
                             (cause.empty() ? std::string() : ": " + cause));
  }
  if (announce_pdf_backend_once(key, operation, "PDFium")) {
    Logger::debug("PdfRenderer: selected PDFium backend for ", operation, " '", path, "'");
  }
  try {
    // The step closes its page and document before it returns or throws, so this happens under the
    // lock. The lock itself is released before the handler below runs, which keeps logging outside
    // it.
    std::lock_guard<std::mutex> lock(pdfium_mutex());
    return step();
  } catch (const PdfiumCallError& e) {
    // True only for the first failure under this key, so threads that fail on the same file at the
    // same time log one warning between them. The exception still reaches each caller.
    if (remember_pdf_failure(key, e.what())) {
      Logger::warn("PdfRenderer: PDFium ", operation, " failed for '", path, "'; PDFium is required, fallback disabled: ",
                   e.what());
    }
    throw;
  }
}

class DefaultPdfRenderService final : public PdfRenderService {
 public:
  PdfRendererAvailability availability() override { return pdf_renderer_availability(); }
  PdfPageInfo probe(const std::string& path, std::uint32_t page, float dpi) override {
    return probe_pdf_page(path, page, dpi);
  }
  PdfRenderedPage render(const std::string& path, std::uint32_t page, float dpi) override {
    return render_pdf_page(path, page, dpi);
  }
};

}  // namespace

PdfRenderService& pdf_render_service() {
  static DefaultPdfRenderService service;
  return service;
}

PdfRendererAvailability pdf_renderer_availability(const PdfiumRuntime& runtime) {
  PdfRendererAvailability a;
  a.available = runtime.available;
  a.render_available = runtime.available;
  a.message = runtime.available
                  ? std::string("PDF renderer: packaged PDFium runtime is required and available.")
                  : "PDF renderer: packaged PDFium runtime is required but unavailable: " + runtime.error_text();
  return a;
}

PdfRendererAvailability pdf_renderer_availability() { return pdf_renderer_availability(pdfium_runtime()); }

// Overwrites out and returns that same object, not a copy.
PdfRendererAvailability& query_pdf_render_availability(PdfRendererAvailability& out) {
  out = pdf_render_service().availability();
  return out;
}

// Takes the binding as an argument, while the overload below supplies the process-wide one. The
// lock and the failure memory are shared by both.
PdfPageInfo probe_pdf_page(const PdfiumRuntime& runtime, const std::string& path, std::uint32_t page, float dpi) {
  return run_pdfium_operation(runtime, "probe", path, dpi,
                              [&] { return probe_pdf_page_pdfium(runtime, path, page, dpi); });
}

PdfPageInfo probe_pdf_page(const std::string& path, std::uint32_t page, float dpi) {
  return probe_pdf_page(pdfium_runtime(), path, page, dpi);
}

PdfRenderedPage render_pdf_page(const PdfiumRuntime& runtime, const std::string& path, std::uint32_t page,
                                float dpi) {
  return run_pdfium_operation(runtime, "render", path, dpi,
                              [&] { return render_pdf_page_pdfium(runtime, path, page, dpi); });
}

PdfRenderedPage render_pdf_page(const std::string& path, std::uint32_t page, float dpi) {
  return render_pdf_page(pdfium_runtime(), path, page, dpi);
}

void validate_pdf_render_request(const std::string& path, float dpi) {
  if (!is_pdf_path(path)) throw std::runtime_error("PdfRenderer: expected a .pdf file: " + path);
  if (!std::isfinite(dpi) || !(dpi > 0.0f)) throw std::runtime_error("PdfRenderer: dpi must be a positive finite value");
  namespace fs = std::filesystem;
  std::error_code ec;
  // Looks at the path itself without following a link. A symbolic link is therefore not measured
  // here; read_pdf_file_bytes applies the same cap to its target on loading.
  const fs::file_status st = fs::symlink_status(path, ec);
  // A missing file is not refused here; the attempt to read its bytes reports it.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw std::runtime_error("PdfRenderer: cannot inspect PDF file before render: " + ec.message());
  }
  if (!ec && fs::is_regular_file(st)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error("PdfRenderer: cannot inspect PDF file size before render: " + path);
    if (size > kPdfFileCap) {
      throw std::runtime_error("PdfRenderer: PDF file exceeds " + std::to_string(kPdfRenderFileCapMiB) +
                               " MiB safety cap: " + path);
    }
  }
}

void require_pdf_header(const std::string& path) {
  if (!read_pdf_file_head(path)) {
    throw std::runtime_error("PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): " + path);
  }
}

// Rounds to the nearest whole pixel: 612 points at 300 dpi give 612 * 300 / 72 = 2550. `which`
// only names the side in the error text.
std::uint32_t pdf_points_to_pixels(double points, float dpi, const char* which) {
  if (!std::isfinite(points) || !(points > 0.0)) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): invalid PDF page ") + which + " in points");
  }
  const double pixels = std::round(static_cast<double>(dpi) * points / 72.0);
  // The bound is the largest 32-bit value, so the cast below cannot overflow.
  if (!std::isfinite(pixels) || pixels > 4294967295.0) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): requested PDF render ") + which +
                             " is too large; lower DPI or use a smaller page");
  }
  // A side that rounds to 0, such as 0.1 points at 72 dpi, still gets one pixel, so the bitmap is
  // never empty.
  return pixels < 1.0 ? 1u : static_cast<std::uint32_t>(pixels);
}

void check_pdf_rgba_buffer_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw std::runtime_error("PdfRenderer: rendered PDF dimensions are empty");
  // Up to this many pixels, the byte count at four bytes each still fits 64 bits.
  constexpr std::uint64_t kMaxPixels = (1ull << 62) - 1;
  // The division comes first because width * height could itself wrap. It cannot divide by zero,
  // since empty sizes were refused above.
  if (width > kMaxPixels / height || width * height > kMaxPixels) throw std::runtime_error("PdfRenderer: PDF render buffer size overflow");
  if (width * height * 4 > kPdfRgbaBufferCap) {
    throw std::runtime_error(
        "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower DPI or render a smaller page");
  }
}

void check_pdfium_bitmap_limits(std::uint64_t width, std::uint64_t height) {
  check_pdf_rgba_buffer_size(width, height);
  // PDFium takes width and height as signed 32-bit integers, and this keeps the casts in
  // create_pdfium_bgra_bitmap within range.
  if (width >= (1ull << 31) || height >= (1ull << 31)) {
    throw std::runtime_error("PdfRenderer(PDFium): requested PDF render exceeds PDFium bitmap limits");
  }
  // The stride is also a signed 32-bit integer: 536870911 * 4 = 2147483644 still fits, while one
  // more pixel would give 2147483648.
  if (width > 536870911ull) {
    throw std::runtime_error("PdfRenderer(PDFium): requested PDF render stride exceeds PDFium bitmap limits");
  }
}

// Translates the codes of FPDF_GetLastError; an unlisted code keeps its number in the text.
std::string pdfium_error_text(unsigned long code) {
  switch (code) {
    case 0: return "success";
    case 1: return "unknown error";
    case 2: return "file access error";
    case 3: return "file format error";
    case 4: return "password required or incorrect password";
    case 5: return "security error";
    case 6: return "page error";
    default: return "error " + std::to_string(code);
  }
}

}  // namespace qor
