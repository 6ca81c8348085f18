// The spot-white extraction of one rendered page.

#include "imaging/pdf/internal/pdf_spot_white.h"

#include "core/ascii_text.h"
#include "imaging/pdf/internal/pdf_spot_colors.h"
#include "imaging/pdf/internal/pdf_spot_interpreters.h"
#include "imaging/pdf/internal/pdf_streams.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace qor {
namespace {

// Extracts a spot-white mask and a process alpha for one page of a PDF file. The file is read
// under a size cap and parsed into an object table, from which the page, its boxes, rotation,
// resources and content streams are resolved; a failed step returns early with the reason in the
// status. The content is tokenized once and run through two interpreters, vector painting first
// and images second, whose masks are merged. If the images gave no alpha, a page-sized image's
// soft mask may supply it in files that mention Photoshop.
constexpr int kMaxPageTreeDepth = 32;
constexpr std::string_view kObjectStreamSuffix = "; PDF object streams/xref streams are unsupported";

// Collects page object numbers depth first in /Kids order, which is the page order of the
// document. Results and visited numbers accumulate, so each root needs a fresh walk, and the table
// must outlive it.
class PageTreeWalk {
 public:
  explicit PageTreeWalk(const PdfObjectTable& table) : table_(table) {}

  void visit(std::int32_t number, int depth) {
    // The visited set ends cycles and makes a page listed twice count once, at its first place.
    // The root has depth 0, so 32 levels below it are still followed.
    if (depth > kMaxPageTreeDepth || !seen_.insert(number).second) return;
    const auto it = table_.find(number);
    if (it == table_.end()) return;
    const std::string_view dict = pdf_object_dictionary(it->second.body);
    if (pdf_dict_has_name_pair(dict, "/Type", "/Page")) {
      pages.push_back(number);
      return;
    }
    const auto kids = pdf_dict_value_text(dict, table_, "/Kids");
    // Nodes are judged by their /Kids and not by their /Type, so an intermediate node with a
    // missing type is still followed.
    if (!kids) return;
    const PdfTokens t = tokenize_pdf(*kids);
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!pdf_is_reference_at(t, i)) continue;
      if (const auto kid = pdf_reference_number(t, i)) visit(*kid, depth + 1);
      i += 2;
    }
  }

  std::vector<std::int32_t> pages;

 private:
  const PdfObjectTable& table_;
  std::set<std::int32_t> seen_;
};

bool any_nonzero(const std::vector<std::uint8_t>& plane) {
  return std::any_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b != 0; });
}

// The crop box within the media box, or the media box.
PdfMediaBox effective_crop_box(std::string_view page, const PdfObjectTable& table, const PdfMediaBox& media) {
  // Intersects the two boxes: media 0 0 600 800 with crop -10 20 700 780 gives 0 20 600 780. A
  // crop box that leaves no area is ignored.
  const auto crop = resolve_page_box(page, table, "/CropBox");
  if (!crop) return media;
  const PdfMediaBox box{std::max(crop->x0, media.x0), std::max(crop->y0, media.y0), std::min(crop->x1, media.x1),
                        std::min(crop->y1, media.y1)};
  return box.x1 > box.x0 && box.y1 > box.y0 ? box : media;
}

}  // namespace

// Takes the first catalog whose page tree yields a page. If none does, every page object counts,
// in the table's order, which need not be the reading order.
std::vector<std::int32_t> pdf_page_objects(const PdfObjectTable& table) {
  for (const auto& [number, object] : table) {
    const std::string_view dict = pdf_object_dictionary(object.body);
    if (!pdf_dict_has_name_pair(dict, "/Type", "/Catalog")) continue;
    const auto root = pdf_dict_ref(dict, "/Pages");
    if (!root) continue;
    PageTreeWalk walk(table);
    walk.visit(*root, 0);
    if (!walk.pages.empty()) return std::move(walk.pages);
  }
  std::vector<std::int32_t> pages;
  for (const auto& [number, object] : table)
    if (pdf_dict_has_name_pair(pdf_object_dictionary(object.body), "/Type", "/Page")) pages.push_back(number);
  return pages;
}

// Returns the soft mask of the first image that has exactly the page's pixel size, as does its
// mask, and that is not fully opaque.
std::optional<std::vector<std::uint8_t>> find_photoshop_page_alpha(const PdfObjectTable& table,
                                                                   std::string_view resources, std::uint32_t width,
                                                                   std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  for (const auto& [number, object] : table) {
    const std::string_view dict = pdf_object_dictionary(object.body);
    if (!pdf_dict_has_name_pair(dict, "/Subtype", "/Image")) continue;
    const auto w = pdf_dict_int(dict, "/Width");
    const auto h = pdf_dict_int(dict, "/Height");
    // Negative sizes are dropped before the cast, which would turn -1 into 4294967295.
    if (!w || !h || *w < 0 || *h < 0 || static_cast<std::uint32_t>(*w) != width ||
        static_cast<std::uint32_t>(*h) != height)
      continue;
    auto soft = decode_image_soft_mask(object.body, table, resources);
    if (!soft || soft->width != width || soft->height != height) continue;
    // A mask of nothing but 255 carries no transparency, so the search goes on to the next image.
    if (std::any_of(soft->samples.begin(), soft->samples.end(), [](std::uint8_t b) { return b < 255; }))
      return std::move(soft->samples);
  }
  return std::nullopt;
}

PdfSpotWhiteExtraction extract_pdf_spot_white(const std::string& path, std::uint32_t page_index,
                                              std::uint32_t width, std::uint32_t height) {
  PdfSpotWhiteExtraction out;
  // Set before any work, so a skipped page also reports a completed attempt; only the status text
  // and the masks tell the outcomes apart.
  out.extraction_attempted = true;
  out.extraction_completed = true;
  out.status = "spot-white extraction did not complete: unknown reason";
  if (width == 0 || height == 0) {
    out.status = "skipped: rendered page dimensions are empty";
    return out;
  }
  const std::string cap_mib = std::to_string(kPdfSpotWhiteFileCap >> 20);
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
  // A failed size query is no reason to stop: the read below applies the same cap and reports its
  // own failure.
  if (!ec && size > kPdfSpotWhiteFileCap) {
    out.status = "skipped: PDF file is over " + cap_mib + " MiB spot-white extractor cap; visual render may still " +
                 "work under the " + std::to_string(kPdfRenderFileCapMiB) + " MiB PDF render cap";
    return out;
  }
  const auto bytes = read_pdf_file_bytes(path, kPdfSpotWhiteFileCap);
  if (!bytes) {
    out.status = "skipped: could not read PDF bytes within the " + cap_mib + " MiB spot-white extractor cap";
    return out;
  }

  bool candidate = false;
  bool object_streams = false;
  bool photoshop = false;
  {
    // The lowercase copy is as large as the file, and this block frees it before parsing starts.
    // Of the three flags, only photoshop affects the extracted data; the other two just shape the
    // status text.
    const std::string lower = to_lower_ascii(*bytes);
    candidate = text_has_spot_white_candidate(lower);
    object_streams = lower.find("/objstm") != std::string::npos || lower.find("/type /xref") != std::string::npos ||
                     lower.find("/type/xref") != std::string::npos;
    photoshop = lower.find("/pieceinfo") != std::string::npos || lower.find("/adobephotoshop") != std::string::npos ||
                lower.find("photoshop") != std::string::npos;
  }
  const std::string suffix = object_streams ? std::string(kObjectStreamSuffix) : std::string();

  const PdfObjectTable table = parse_pdf_indirect_objects(*bytes);
  if (table.empty()) {
    out.status = "parse found no indirect objects supported by the partial parser" + suffix;
    return out;
  }
  const std::vector<std::int32_t> pages = pdf_page_objects(table);
  if (page_index >= pages.size()) {
    out.status = "parse found no page object supported by the partial parser" + suffix;
    return out;
  }
  // The page numbers were taken from this table, so the lookup finds its entry. The reference
  // stays valid because the table is const and lives until the return.
  const std::string& page = table.at(pages[page_index]).body;

  const auto media = resolve_page_media_box(page, table);
  if (!media) {
    out.status = "parse found page object but no supported MediaBox";
    return out;
  }
  const int rotation = resolve_inherited_page_int(page, table, "/Rotate").value_or(0);
  // The mapping treats an unknown rotation as 0, so values such as -90 or 450 must stop here or
  // the mask would be turned wrongly.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
    out.status = "skipped: unsupported page rotation for spot-white extraction";
    return out;
  }
  // The crop box is stretched over the full width and height, so these must be the pixel size of
  // the cropped page after rotation.
  const PdfPageMapping mapping(effective_crop_box(page, table, *media), width, height, rotation);
  auto resources = resolve_inherited_page_value(page, table, "/Resources");
  if (!resources) {
    out.status = "parse found page object but no supported page resources";
    return out;
  }
  SpotColorSpaceMap spaces = collect_spot_color_spaces(*resources, table);
  const std::vector<std::string> streams = collect_pdf_content_streams(page, table);
  if (streams.empty()) {
    out.status =
        "parse found page/resources but no supported content streams (unsupported filters or stream caps may apply)";
    return out;
  }
  std::vector<PdfTokens> tokens;
  tokens.reserve(streams.size());
  // Each stream gets its own token list, so no token spans two streams. Both interpreters read the
  // same lists in page order.
  for (const std::string& s : streams) tokens.push_back(tokenize_pdf(s));

  bool vector_mask = false;
  bool image_mask = false;
  bool aborted = false;
  if (!spaces.empty()) {
    PdfSpotWhiteInterpreter vector(std::move(spaces), mapping, width, height);
    for (const PdfTokens& t : tokens) {
      if (vector.aborted()) break;
      vector.run(t);
    }
    // An aborted vector pass contributes nothing, even if it had painted something. The image
    // result below is taken whether or not that pass aborted.
    if (vector.aborted()) {
      aborted = true;
    } else if (any_nonzero(vector.mask())) {
      out.spot_white_mask = vector.take_mask();
      vector_mask = true;
    }
  }
  auto images = collect_pdf_image_xobjects(*resources, table);
  if (!images.empty()) {
    PdfSpotImageInterpreter interpreter(std::move(images), table, *resources, mapping, width, height);
    for (const PdfTokens& t : tokens) {
      if (interpreter.aborted()) break;
      interpreter.run(t);
    }
    if (interpreter.aborted()) aborted = true;
    PdfSpotImageResult result = interpreter.take_result();
    if (!result.spot_mask.empty()) {
      if (out.spot_white_mask.empty()) {
        out.spot_white_mask = std::move(result.spot_mask);
      } else {
        // The larger coverage wins, so 100 and 180 give 180. Both masks must have the same length,
        // since one size bounds the loop for both.
        for (std::size_t i = 0; i < out.spot_white_mask.size(); ++i)
          out.spot_white_mask[i] = std::max(out.spot_white_mask[i], result.spot_mask[i]);
      }
      image_mask = true;
    }
    out.process_alpha = std::move(result.alpha);
    out.process_alpha_mask = std::move(result.alpha_mask);
  }

  // Alpha from painted images takes precedence. The fallback mask belongs to an image of the
  // page's size, so its coverage is set to 255 everywhere.
  if (out.process_alpha.empty() && photoshop) {
    if (auto alpha = find_photoshop_page_alpha(table, *resources, width, height)) {
      out.process_alpha = std::move(*alpha);
      out.process_alpha_mask.assign(static_cast<std::size_t>(width) * height, 255);
    }
  }

  if (out.spot_white_mask.empty()) {
    // An abort is reported ahead of the text heuristic, because an interpreter did find content to
    // work on but could not finish it.
    if (aborted)
      out.status = "interpreter aborted on unsupported/too-complex spot-white content";
    else if (!candidate)
      out.status = "no spot-white candidate heuristic detected; extraction not needed";
    else
      out.status = "no supported spot-white content found by best-effort parser";
    return out;
  }
  out.status = vector_mask && image_mask ? "extracted vector and image spot-white masks"
               : vector_mask             ? "extracted vector spot-white mask"
                                         : "extracted image spot-white mask";
  // A mask from one interpreter is kept when the other aborted, and the status says that it may be
  // incomplete.
  if (aborted) out.status += "; one spot-white interpreter aborted on unsupported/too-complex content";
  return out;
}

}  // namespace qor
