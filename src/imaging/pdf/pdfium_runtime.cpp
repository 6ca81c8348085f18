/*
 * Locates PDFium beside the running executable, opens it with dlopen and binds the entry points
 * the PDF code calls. A load ends either with available set and the library initialised, or with
 * available false and the reason in error_text_; a failed existence check throws instead.
 * pdfium_runtime() keeps the outcome of the first completed load for the whole process, and a
 * moved runtime takes the duty to shut the library down with it.
 */
#include "imaging/pdf/internal/pdfium_runtime.h"

#include "platform/installation.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace qor {

// The assignment starts with release(), which reads this object's own module and initialized, so
// both need their defaults before the body runs.
PdfiumRuntime::PdfiumRuntime(PdfiumRuntime&& other) noexcept { *this = std::move(other); }

PdfiumRuntime& PdfiumRuntime::operator=(PdfiumRuntime&& other) noexcept {
  if (this == &other) return *this;
  // Must come before the handle is overwritten, or the library held so far would never be closed.
  release();
  // Emptying the source's handle and flags makes its destructor a no-op, so the library is shut
  // down once.
  module = std::exchange(other.module, nullptr);
  initialized = std::exchange(other.initialized, false);
  available = std::exchange(other.available, false);
  error_text_ = other.error_text_;
  // The copied addresses stay valid because the library remains open under the handle taken over
  // above.
  FPDF_InitLibrary = other.FPDF_InitLibrary;
  FPDF_DestroyLibrary = other.FPDF_DestroyLibrary;
  FPDF_LoadMemDocument64 = other.FPDF_LoadMemDocument64;
  FPDF_CloseDocument = other.FPDF_CloseDocument;
  FPDF_GetPageCount = other.FPDF_GetPageCount;
  FPDF_LoadPage = other.FPDF_LoadPage;
  FPDF_ClosePage = other.FPDF_ClosePage;
  FPDF_GetPageWidth = other.FPDF_GetPageWidth;
  FPDF_GetPageHeight = other.FPDF_GetPageHeight;
  FPDFBitmap_CreateEx = other.FPDFBitmap_CreateEx;
  FPDFBitmap_Destroy = other.FPDFBitmap_Destroy;
  FPDFBitmap_FillRect = other.FPDFBitmap_FillRect;
  FPDF_RenderPageBitmap = other.FPDF_RenderPageBitmap;
  FPDF_GetLastError = other.FPDF_GetLastError;
  return *this;
}

PdfiumRuntime::~PdfiumRuntime() { release(); }

void PdfiumRuntime::release() noexcept {
  // The shutdown function lives inside the module, so it has to run before dlclose unmaps it.
  if (initialized && FPDF_DestroyLibrary != nullptr) FPDF_DestroyLibrary();
  initialized = false;
  available = false;
  if (module != nullptr) dlclose(module);
  module = nullptr;
}

void* PdfiumRuntime::lookup(const char* name) {
  // A null handle must not reach dlsym, where glibc reads it as RTLD_DEFAULT and searches the
  // global scope.
  void* symbol = module == nullptr ? nullptr : dlsym(module, name);
  if (symbol == nullptr) error_text_ = std::string(kPdfiumLibraryName) + " is missing required public API symbol " + name;
  return symbol;
}

namespace {

PdfiumRuntime load_from_library_path(const std::string& dll) {
  PdfiumRuntime rt;
  const std::string name = kPdfiumLibraryName;
  if (dll.empty()) {
    rt.error_text_ = name + " was not loaded because the executable path could not be resolved; looked only for " + name +
                     " next to the executable";
    return rt;
  }
  std::error_code ec;
  // A missing file leaves ec clear and becomes an error text below; ec is set only when the check
  // itself fails.
  const bool exists = std::filesystem::exists(dll, ec);
  if (ec) throw std::filesystem::filesystem_error("PdfRenderer: cannot check " + name, dll, ec);
  if (!exists) {
    rt.error_text_ = name + " was not found next to the executable at " + dll;
    return rt;
  }
  // The library finds its own dependencies through its RUNPATH ($ORIGIN) and
  // the system folders.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than during a later call, and RTLD_LOCAL
  // keeps PDFium's symbols from serving other libraries.
  rt.module = dlopen(dll.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (rt.module == nullptr) {
    const char* why = dlerror();
    rt.error_text_ = name + " next to the executable could not be loaded from " + dll + " (" +
                     (why != nullptr ? why : "unknown dlopen error") + ")";
    return rt;
  }
  // The chain stops at the first symbol that cannot be bound.
  const bool bound = rt.resolve_symbol(rt.FPDF_InitLibrary, "FPDF_InitLibrary") &&
                     rt.resolve_symbol(rt.FPDF_DestroyLibrary, "FPDF_DestroyLibrary") &&
                     rt.resolve_symbol(rt.FPDF_LoadMemDocument64, "FPDF_LoadMemDocument64") &&
                     rt.resolve_symbol(rt.FPDF_CloseDocument, "FPDF_CloseDocument") &&
                     rt.resolve_symbol(rt.FPDF_GetPageCount, "FPDF_GetPageCount") &&
                     rt.resolve_symbol(rt.FPDF_LoadPage, "FPDF_LoadPage") &&
                     rt.resolve_symbol(rt.FPDF_ClosePage, "FPDF_ClosePage") &&
                     rt.resolve_symbol(rt.FPDF_GetPageWidth, "FPDF_GetPageWidth") &&
                     rt.resolve_symbol(rt.FPDF_GetPageHeight, "FPDF_GetPageHeight") &&
                     rt.resolve_symbol(rt.FPDFBitmap_CreateEx, "FPDFBitmap_CreateEx") &&
                     rt.resolve_symbol(rt.FPDFBitmap_Destroy, "FPDFBitmap_Destroy") &&
                     rt.resolve_symbol(rt.FPDFBitmap_FillRect, "FPDFBitmap_FillRect") &&
                     rt.resolve_symbol(rt.FPDF_RenderPageBitmap, "FPDF_RenderPageBitmap") &&
                     rt.resolve_symbol(rt.FPDF_GetLastError, "FPDF_GetLastError");
  if (!bound) {
    // Clearing module after this keeps the destructor from closing the handle twice; initialized
    // is still false, so no shutdown call is made.
    dlclose(rt.module);
    rt.module = nullptr;
    return rt;
  }
  // Runs only once every symbol is bound; setting initialized afterwards makes release() pair it
  // with FPDF_DestroyLibrary.
  rt.FPDF_InitLibrary();
  rt.initialized = true;
  rt.available = true;
  return rt;
}

}  // namespace

// Empty when the executable path is unknown or has no directory part, which the loader turns into
// an error text.
std::string pdfium_dll_path() {
  const std::string exe = current_executable_path_utf8();
  if (exe.empty()) return {};
  const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  if (dir.empty()) return {};
  return (dir / kPdfiumLibraryName).string();
}

PdfiumRuntime load_pdfium_runtime() { return load_from_library_path(pdfium_dll_path()); }

PdfiumRuntime load_pdfium_runtime_from(const std::string& folder) {
  // Joining an empty folder would give a bare file name, which dlopen looks up in the system
  // search path.
  if (folder.empty()) return load_from_library_path({});
  return load_from_library_path((std::filesystem::path(folder) / kPdfiumLibraryName).string());
}

PdfiumRuntime& pdfium_runtime() {
  static std::mutex mu;
  static std::unique_ptr<PdfiumRuntime> runtime;
  std::lock_guard<std::mutex> lock(mu);
  // A failed load is stored too and not retried, while an exception leaves runtime empty, so the
  // next call tries again. The lock covers creation only, not use of the returned reference.
  if (!runtime) runtime = std::make_unique<PdfiumRuntime>(load_pdfium_runtime());
  return *runtime;
}

}  // namespace qor
