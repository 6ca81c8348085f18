#pragma once

// Texts of the PDF spot-white extraction that the image loader reports.

#include <string>

namespace qor {

// "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA"
std::string pdf_spot_white_degraded_token();
// The warning for a page whose spot-white content could not be extracted.
std::string pdf_spot_white_status_text(const std::string& status);

}  // namespace qor
