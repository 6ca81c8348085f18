#pragma once

// What a source path names, read from its text alone (the file is never
// touched): the one table behind the image path tests, the row reader's
// choice of decoder and is_png_path.

#include <string>
#include <string_view>

namespace qor {

enum class SourcePathKind { other, png, jpeg, bmp, webp, tiff, pdf, photoshop, zip };

// By an extension already lower-cased: "png"; "jpg" and "jpeg"; "bmp";
// "webp"; "tif" and "tiff"; "pdf"; "psd" and "psb"; "zip"; anything else
// is `other`.
SourcePathKind source_path_kind_of_extension(std::string_view extension);

// By lower_case_extension of the path: the text after its last ".", the
// search not stopping at directory separators.
SourcePathKind classify_source_path(const std::string& path);

// PNG, JPEG, BMP and WebP: the rasters decoded whole, not by a paged or
// layered reader.
bool is_decoded_raster_kind(SourcePathKind kind);

}  // namespace qor
