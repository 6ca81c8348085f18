/*
 * Builds the warning text for a page that falls back to rendered alpha, led by a fixed token and
 * closed by the status, or "unknown" if that is empty.
 */
#include "imaging/pdf_spot_white.h"

namespace qor {

std::string pdf_spot_white_degraded_token() { return "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA"; }

std::string pdf_spot_white_status_text(const std::string& status) {
  return pdf_spot_white_degraded_token() +
         ": PDF spot-white/prepress extraction is unsupported or ambiguous for this file. Processing as flat raster "
         "PDF using rendered alpha. This is not PDF separation extraction. Status: " +
         (status.empty() ? std::string("unknown") : status);
}

}  // namespace qor
