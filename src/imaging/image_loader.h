#pragma once

// Decodes one source whole into a LoadedImage, choosing the format loader by
// the path's extension.

#include "imaging/loaded_image.h"
#include "imaging/pdf/internal/pdf_render_service.h"

#include <cstdint>

namespace qor {

LoadedImage load_image(const ImageLoadRequest& request);

LoadedImage load_tiff_image(const ImageLoadRequest& request);
LoadedImage load_decoded_raster_image(const ImageLoadRequest& request);
// The request's own page is not read; every caller passes 300 dpi.
LoadedImage load_pdf_image(const ImageLoadRequest& request, std::uint32_t page_index, float dpi);
LoadedImage load_photoshop_image(const ImageLoadRequest& request);

// The fill stage of the PDF loader: a rendered page (with its spot-white
// planes) turned into a LoadedImage.
LoadedImage loaded_image_from_pdf_page(const ImageLoadRequest& request, float dpi, PdfRenderedPage page);

}  // namespace qor
