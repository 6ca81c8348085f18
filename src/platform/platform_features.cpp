/*
 * Holds a fixed table of feature rows and answers whether the row with a given key counts as
 * available. The lookup builds the table through the registry function and scans it, so there is
 * no shared state and callers may change the copy they get.
 */
#include "platform/platform_features.h"

#include <stdexcept>

namespace qor {

// Keys run from 2 to 15 without gaps and must stay unique, because the lookup stops at the first
// match. There is no row for key 1, so asking for it throws.
std::vector<PlatformFeature> platform_feature_registry() {
  using S = PlatformFeatureStatus;
  // Each row is filled by position: key, status, id, description, marks. Reordering the fields of
  // PlatformFeature would misplace these values or fail to compile.
  return {
      {2, S::available, "windows_updater_helper",
       "Windows update apply is implemented by the signed updater helper and shared manifest policy.",
       {true, true, true, false, true}},
      {3, S::available, "shared_libpng_png",
       "PNG decode/probe/write is implemented by the shared libpng path on Windows and macOS.",
       {true, true, true, true, false}},
      {4, S::available, "windows_wic_jpeg",
       "Windows JPEG decode/probe is implemented by the WIC ImageDecodeService.",
       {true, true, true, true, false}},
      {5, S::available, "windows_wic_bmp",
       "Windows BMP decode/probe is implemented by the WIC ImageDecodeService.",
       {true, true, true, true, false}},
      {6, S::available, "windows_wic_webp",
       "Windows WebP decode/probe is exposed through the WIC ImageDecodeService contract.",
       {true, true, true, true, false}},
      {7, S::available, "shared_tiff_reader",
       "TIFF decode, including spot-white handling, is implemented by the shared TiffReader path.",
       {true, true, true, true, false}},
      {8, S::available, "pdfium_or_windows_pdf_renderer",
       "PDF render is supported through packaged PDFium or the explicit Windows dev renderer path.",
       {true, true, true, true, false}},
      {9, S::partial_or_not_claimed, "pdf_spot_white_best_effort_not_full_contract",
       "PDF spot-white extraction is best-effort and must not be treated as full PDF separation "
       "support.",
       {true, true, true, true, false}},
      {10, S::available, "windows_realesrgan_runtime",
       "Windows AI upscaler uses the current RealESRGAN runtime/package contract.",
       {true, true, true, true, false}},
      {11, S::available, "windows_ben2_winml_runtime",
       "Windows AI background removal uses the BEN2/Windows ML runtime contract when installed.",
       {true, true, true, true, false}},
      // The id stays; the sentence names the call this build really uses.
      {12, S::available, "windows_createprocess_runner",
       "Process launch is implemented by the shared ProcessRunner interface backed by posix_spawn.",
       {true, true, false, false, true}},
      {13, S::available, "windows_winhttp_diagnostics_upload",
       "Diagnostics upload is implemented on Windows through the current WinHTTP uploader.",
       {true, true, true, false, true}},
      {14, S::scope_statement, "output_model_prn_file_tcp_endpoint_only",
       "ZELVO output model is PRN/file output plus TCP/IP endpoint send.",
       {false, false, false, false, false}},
      {15, S::partial_or_not_claimed, "windows_public_payload_signing_not_current_gate",
       "Windows signing policy exists, but this registry does not claim the current preview "
       "payload is a signed public release artifact.",
       {true, true, false, false, true}},
  };
}

// Builds every row, strings included, on each call, so a caller in a tight loop should keep the
// answer.
bool platform_feature_available(std::int32_t key) {
  for (const auto& row : platform_feature_registry()) {
    // Anything but available gives false: keys 9 and 15 are partial and 14 is a scope statement,
    // so all three answer false without throwing.
    if (row.key == key) return row.status == PlatformFeatureStatus::available;
  }
  // Reached only when no row has the key, which keeps an unknown feature distinct from an
  // unavailable one.
  throw std::out_of_range("Platform feature is missing from registry");
}

}  // namespace qor
