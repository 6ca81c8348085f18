#pragma once

// The spot-white extraction of a rendered PDF page: our own partial reader
// finds the page, decides which colour spaces stand for white ink, paints
// their fills, strokes and images into a white-coverage plane in the rendered
// page's pixel grid (plus the image soft masks as alpha), and always says in
// a status text what it did or why not. It never fails otherwise.

#include "imaging/pdf/internal/pdf_objects.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct PdfSpotWhiteExtraction {
  // width x height bytes or empty; row 0 is the top of the page as rendered.
  // 0 no white, 255 full white (image tints carry their sample values).
  std::vector<std::uint8_t> spot_white_mask;
  std::vector<std::uint8_t> process_alpha;       // soft masks of the images drawn, or empty
  std::vector<std::uint8_t> process_alpha_mask;  // 255 where such an image lands; present with process_alpha
  bool extraction_attempted = false;
  bool extraction_completed = false;
  std::string status = "spot-white extraction did not complete: unknown reason";
};

inline constexpr std::uint64_t kPdfSpotWhiteFileCap = 128ull << 20;
inline constexpr std::uint64_t kPdfRenderFileCapMiB = 512;

// `width` x `height` is the page as rendered: the page's crop box (within its
// media box), turned by its rotation, covers the whole plane.
PdfSpotWhiteExtraction extract_pdf_spot_white(const std::string& path, std::uint32_t page_index,
                                              std::uint32_t width, std::uint32_t height);

// The quick whole-file test (1 MiB chunks, patterns across chunk ends found).
bool pdf_file_has_spot_white_candidate(const std::string& path);
// `lower` is already lower-cased.
bool text_has_spot_white_candidate(std::string_view lower);

// Page objects in page-tree order (from the catalog's "/Pages", each node
// once, at most 32 levels deep); in object-number order when no page tree
// can be read.
std::vector<std::int32_t> pdf_page_objects(const PdfObjectTable& table);

// The soft mask of a full-page image (as Photoshop writes PDFs): the first
// image of exactly width x height whose soft mask has a byte below 255.
std::optional<std::vector<std::uint8_t>> find_photoshop_page_alpha(const PdfObjectTable& table,
                                                                   std::string_view resources, std::uint32_t width,
                                                                   std::uint32_t height);

// "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA"
std::string pdf_spot_white_degraded_token();
// The warning for a page whose spot-white content could not be extracted.
std::string pdf_spot_white_status_text(const std::string& status);

}  // namespace qor
