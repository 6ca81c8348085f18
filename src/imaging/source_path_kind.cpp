/*
 * Maps a path to a source kind by comparing its extension with fixed lower-case names, and groups
 * the kinds that count as plain rasters.
 */
#include "imaging/source_path_kind.h"

#include "imaging/loaded_image.h"

namespace qor {

SourcePathKind source_path_kind_of_extension(std::string_view extension) {
  if (extension == "png") return SourcePathKind::png;
  if (extension == "jpg" || extension == "jpeg") return SourcePathKind::jpeg;
  if (extension == "bmp") return SourcePathKind::bmp;
  if (extension == "webp") return SourcePathKind::webp;
  if (extension == "tif" || extension == "tiff") return SourcePathKind::tiff;
  if (extension == "pdf") return SourcePathKind::pdf;
  if (extension == "psd" || extension == "psb") return SourcePathKind::photoshop;
  if (extension == "zip") return SourcePathKind::zip;
  // A path without an extension also ends here, as its extension text is empty.
  return SourcePathKind::other;
}

// "scans/Page.TIFF" is reduced to "tiff" first, so upper-case extensions match too.
SourcePathKind classify_source_path(const std::string& path) {
  return source_path_kind_of_extension(lower_case_extension(path));
}

bool is_decoded_raster_kind(SourcePathKind kind) {
  return kind == SourcePathKind::png || kind == SourcePathKind::jpeg || kind == SourcePathKind::bmp ||
         kind == SourcePathKind::webp;
}

}  // namespace qor
