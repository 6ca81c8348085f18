// The PDFium functions the program binds, on poppler-glib and cairo. Pages
// are drawn by poppler onto cairo image surfaces laid over the caller's
// buffer (cairo's ARGB32 is BGRA in memory here), tile by tile because cairo
// surfaces stop at 32767 pixels a side; the buffer then holds straight BGRA
// as PDFium leaves it: untouched pixels stay as filled, partly covered ones
// are un-premultiplied.

#include "pdfium/fpdf_api.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cairo ARGB32 is BGRA in memory only on little-endian");

struct fpdf_document_t__ {
  PopplerDocument* doc = nullptr;
};

struct fpdf_page_t__ {
  PopplerPage* page = nullptr;
};

struct fpdf_bitmap_t__ {
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool owned = false;
};

namespace {

constexpr int kTile = 8192;

thread_local unsigned long last_error = FPDF_ERR_SUCCESS;

unsigned long error_code_of(const GError* error) {
  if (error == nullptr || error->domain != POPPLER_ERROR) return FPDF_ERR_UNKNOWN;
  switch (error->code) {
    case POPPLER_ERROR_OPEN_FILE: return FPDF_ERR_FILE;
    case POPPLER_ERROR_DAMAGED:
    case POPPLER_ERROR_BAD_CATALOG:
    case POPPLER_ERROR_INVALID: return FPDF_ERR_FORMAT;
    case POPPLER_ERROR_ENCRYPTED: return FPDF_ERR_PASSWORD;
    default: return FPDF_ERR_UNKNOWN;
  }
}

void premultiply(unsigned char* p) {
  const unsigned a = p[3];
  if (a == 255) return;
  for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((p[c] * a + 127) / 255);
}

void unpremultiply(unsigned char* p) {
  const unsigned a = p[3];
  if (a == 255 || a == 0) return;
  for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255u, (p[c] * 255u + a / 2) / a));
}

std::uint32_t pixel_word(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Pixels are visited in blocks, and a block that `keeps` says the step
// leaves as it is is only read (a whole-page pass over a cleared bitmap wrote
// every pixel for nothing); the test is a branch-free reduction per block.
constexpr int kBlock = 64;

template <class Keeps, class Fn>
void for_each_changed_pixel(FPDF_BITMAP bitmap, int x0, int y0, int x1, int y1, Keeps keeps, Fn fn) {
  for (int y = y0; y < y1; ++y) {
    unsigned char* row = bitmap->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap->stride);
    for (int bx = x0; bx < x1; bx += kBlock) {
      const int end = std::min(x1, bx + kBlock);
      unsigned char* first = row + static_cast<std::size_t>(bx) * 4;
      unsigned change = 0;
      if (end - bx == kBlock) {
        // A constant count, so that the compiler vectorizes the test.
        for (int i = 0; i < kBlock; ++i) change |= keeps(pixel_word(first + static_cast<std::size_t>(i) * 4)) ? 0u : 1u;
      } else {
        for (int i = 0; i < end - bx; ++i) change |= keeps(pixel_word(first + static_cast<std::size_t>(i) * 4)) ? 0u : 1u;
      }
      if (change == 0) continue;
      for (int i = 0; i < end - bx; ++i) fn(first + static_cast<std::size_t>(i) * 4);
    }
  }
}

// Premultiplying leaves an opaque pixel and transparent black as they are;
// un-premultiplying leaves opaque and fully transparent pixels.
bool premultiplied_already(std::uint32_t v) { return v == 0 || v >= 0xFF000000u; }
bool straight_already(std::uint32_t v) { return v <= 0x00FFFFFFu || v >= 0xFF000000u; }

// Page space (points, y down as poppler draws) to the target rectangle,
// turned clockwise by `rotate` quarter turns as PDFium does.
void place_page(cairo_t* cr, double page_w, double page_h, int start_x, int start_y, int size_x, int size_y,
                int rotate) {
  cairo_translate(cr, start_x, start_y);
  switch (rotate & 3) {
    case 1:
      cairo_translate(cr, size_x, 0);
      cairo_rotate(cr, G_PI / 2);
      cairo_scale(cr, size_y / page_w, size_x / page_h);
      break;
    case 2:
      cairo_translate(cr, size_x, size_y);
      cairo_rotate(cr, G_PI);
      cairo_scale(cr, size_x / page_w, size_y / page_h);
      break;
    case 3:
      cairo_translate(cr, 0, size_y);
      cairo_rotate(cr, -G_PI / 2);
      cairo_scale(cr, size_y / page_w, size_x / page_h);
      break;
    default: cairo_scale(cr, size_x / page_w, size_y / page_h); break;
  }
}

}  // namespace

extern "C" {

void FPDF_InitLibrary(void) { last_error = FPDF_ERR_SUCCESS; }

void FPDF_DestroyLibrary(void) {}

FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password) {
  if (data_buf == nullptr || size == 0) {
    last_error = FPDF_ERR_FORMAT;
    return nullptr;
  }
  // Static bytes: poppler reads the caller's buffer in place.
  GBytes* bytes = g_bytes_new_static(data_buf, size);
  GError* error = nullptr;
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, password, &error);
  g_bytes_unref(bytes);  // the document holds its own reference
  if (doc == nullptr) {
    last_error = error_code_of(error);
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  auto* out = new (std::nothrow) fpdf_document_t__;
  if (out == nullptr) {
    g_object_unref(doc);
    last_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  out->doc = doc;
  last_error = FPDF_ERR_SUCCESS;
  return out;
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  if (document == nullptr) return;
  g_object_unref(document->doc);
  delete document;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  return document == nullptr ? 0 : poppler_document_get_n_pages(document->doc);
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  if (document == nullptr || page_index < 0 || page_index >= poppler_document_get_n_pages(document->doc)) {
    last_error = FPDF_ERR_PAGE;
    return nullptr;
  }
  PopplerPage* page = poppler_document_get_page(document->doc, page_index);
  if (page == nullptr) {
    last_error = FPDF_ERR_PAGE;
    return nullptr;
  }
  auto* out = new (std::nothrow) fpdf_page_t__;
  if (out == nullptr) {
    g_object_unref(page);
    last_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  out->page = page;
  return out;
}

void FPDF_ClosePage(FPDF_PAGE page) {
  if (page == nullptr) return;
  g_object_unref(page->page);
  delete page;
}

// The crop box with the page's rotation applied, in points.
double FPDF_GetPageWidth(FPDF_PAGE page) {
  if (page == nullptr) return 0.0;
  double w = 0.0, h = 0.0;
  poppler_page_get_size(page->page, &w, &h);
  return w;
}

double FPDF_GetPageHeight(FPDF_PAGE page) {
  if (page == nullptr) return 0.0;
  double w = 0.0, h = 0.0;
  poppler_page_get_size(page->page, &w, &h);
  return h;
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  if (width <= 0 || height <= 0 || format != FPDFBitmap_BGRA) return nullptr;
  const long long min_stride = static_cast<long long>(width) * 4;
  if (min_stride > INT32_MAX) return nullptr;
  if (stride == 0) stride = static_cast<int>(min_stride);
  if (stride < min_stride || stride % 4 != 0) return nullptr;
  auto* bitmap = new (std::nothrow) fpdf_bitmap_t__;
  if (bitmap == nullptr) return nullptr;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = stride;
  if (first_scan != nullptr) {
    bitmap->data = static_cast<unsigned char*>(first_scan);
  } else {
    bitmap->data = static_cast<unsigned char*>(
        std::calloc(static_cast<std::size_t>(stride), static_cast<std::size_t>(height)));
    if (bitmap->data == nullptr) {
      delete bitmap;
      return nullptr;
    }
    bitmap->owned = true;
  }
  return bitmap;
}

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (bitmap == nullptr) return;
  if (bitmap->owned) std::free(bitmap->data);
  delete bitmap;
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color) {
  if (bitmap == nullptr) return 0;
  const long long x0 = std::max(0LL, static_cast<long long>(left));
  const long long y0 = std::max(0LL, static_cast<long long>(top));
  const long long x1 = std::min<long long>(bitmap->width, static_cast<long long>(left) + width);
  const long long y1 = std::min<long long>(bitmap->height, static_cast<long long>(top) + height);
  if (x0 >= x1 || y0 >= y1) return 1;
  // FPDF_DWORD 0xAARRGGBB is B, G, R, A in memory on little-endian. Blocks
  // that already hold the colour (a buffer the caller cleared) are only read.
  const std::uint32_t word = color;
  for_each_changed_pixel(
      bitmap, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1),
      [word](std::uint32_t v) { return v == word; }, [word](unsigned char* p) { std::memcpy(p, &word, 4); });
  return 1;
}

// Annotations are always drawn (poppler draws them); LCD text has no
// counterpart.
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int /*flags*/) {
  if (bitmap == nullptr || page == nullptr || size_x <= 0 || size_y <= 0) return;
  double page_w = 0.0, page_h = 0.0;
  poppler_page_get_size(page->page, &page_w, &page_h);
  if (!(page_w > 0.0) || !(page_h > 0.0)) return;
  const int x_begin = std::max(0, start_x);
  const int y_begin = std::max(0, start_y);
  const int x_end = static_cast<int>(std::min<long long>(bitmap->width, static_cast<long long>(start_x) + size_x));
  const int y_end = static_cast<int>(std::min<long long>(bitmap->height, static_cast<long long>(start_y) + size_y));
  for (int ty = y_begin; ty < y_end; ty += kTile) {
    const int th = std::min(kTile, y_end - ty);
    for (int tx = x_begin; tx < x_end; tx += kTile) {
      const int tw = std::min(kTile, x_end - tx);
      for_each_changed_pixel(
          bitmap, tx, ty, tx + tw, ty + th, [](std::uint32_t v) { return premultiplied_already(v); },
          [](unsigned char* p) { premultiply(p); });
      unsigned char* origin = bitmap->data + static_cast<std::size_t>(ty) * static_cast<std::size_t>(bitmap->stride) +
                              static_cast<std::size_t>(tx) * 4;
      cairo_surface_t* surface = cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_ARGB32, tw, th, bitmap->stride);
      cairo_t* cr = cairo_create(surface);
      cairo_translate(cr, -tx, -ty);
      place_page(cr, page_w, page_h, start_x, start_y, size_x, size_y, rotate);
      poppler_page_render(page->page, cr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) last_error = FPDF_ERR_UNKNOWN;
      cairo_surface_destroy(surface);
      for_each_changed_pixel(
          bitmap, tx, ty, tx + tw, ty + th, [](std::uint32_t v) { return straight_already(v); },
          [](unsigned char* p) { unpremultiply(p); });
    }
  }
}

unsigned long FPDF_GetLastError(void) { return last_error; }

}  // extern "C"
