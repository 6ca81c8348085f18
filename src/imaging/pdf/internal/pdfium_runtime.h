#pragma once

// The process's binding of libpdfium.so: loaded from beside the executable by
// absolute path, its functions bound by name. Only declarations of our own
// header are used; nothing of the library is linked.

#include "pdfium/fpdf_api.h"

#include <string>

namespace qor {

inline constexpr const char* kPdfiumLibraryName = "libpdfium.so";

struct PdfiumRuntime {
  void* module = nullptr;
  bool initialized = false;
  bool available = false;
  std::string error_text_ = "libpdfium.so is unavailable";

  decltype(&::FPDF_InitLibrary) FPDF_InitLibrary = nullptr;
  decltype(&::FPDF_DestroyLibrary) FPDF_DestroyLibrary = nullptr;
  decltype(&::FPDF_LoadMemDocument64) FPDF_LoadMemDocument64 = nullptr;
  decltype(&::FPDF_CloseDocument) FPDF_CloseDocument = nullptr;
  decltype(&::FPDF_GetPageCount) FPDF_GetPageCount = nullptr;
  decltype(&::FPDF_LoadPage) FPDF_LoadPage = nullptr;
  decltype(&::FPDF_ClosePage) FPDF_ClosePage = nullptr;
  decltype(&::FPDF_GetPageWidth) FPDF_GetPageWidth = nullptr;
  decltype(&::FPDF_GetPageHeight) FPDF_GetPageHeight = nullptr;
  decltype(&::FPDFBitmap_CreateEx) FPDFBitmap_CreateEx = nullptr;
  decltype(&::FPDFBitmap_Destroy) FPDFBitmap_Destroy = nullptr;
  decltype(&::FPDFBitmap_FillRect) FPDFBitmap_FillRect = nullptr;
  decltype(&::FPDF_RenderPageBitmap) FPDF_RenderPageBitmap = nullptr;
  decltype(&::FPDF_GetLastError) FPDF_GetLastError = nullptr;

  PdfiumRuntime() = default;
  PdfiumRuntime(PdfiumRuntime&& other) noexcept;
  PdfiumRuntime& operator=(PdfiumRuntime&& other) noexcept;
  PdfiumRuntime(const PdfiumRuntime&) = delete;
  PdfiumRuntime& operator=(const PdfiumRuntime&) = delete;
  // FPDF_DestroyLibrary when initialised, then the library is closed.
  ~PdfiumRuntime();

  // Binds `name` into `destination`; when missing, says so in the error text.
  template <class Fn>
  bool resolve_symbol(Fn& destination, const char* name) {
    void* symbol = lookup(name);
    if (symbol == nullptr) return false;
    destination = reinterpret_cast<Fn>(symbol);
    return true;
  }
  const std::string& error_text() const { return error_text_; }

 private:
  void* lookup(const char* name);
  void release() noexcept;
};

// The process-wide binding, loaded on first use (a load that throws leaves it
// unloaded, so the next use tries again).
PdfiumRuntime& pdfium_runtime();

// The executable's folder joined with "libpdfium.so"; empty when that folder
// cannot be determined.
std::string pdfium_dll_path();

// Loads "libpdfium.so" from beside the executable.
PdfiumRuntime load_pdfium_runtime();
// Loads "libpdfium.so" from `folder` (empty: the folder is unknown).
PdfiumRuntime load_pdfium_runtime_from(const std::string& folder);

}  // namespace qor
