#pragma once

// The preview store of a RIP output: "preview_sheets.json" and the PNG files
// of the rasters its sheets carry, in the output's folder. Written once on a
// background thread after registration, read at start when the list is
// restored. Neither touches the runtime service.

#include "nesting/vector/preview_image.h"

#include <string>
#include <vector>

namespace qor::gui::runtime {

// Writes the PNGs, then the document (atomically, indent 2, keys in byte
// order), so the document only names complete files. An image that cannot be
// written leaves its key out. No result, no report.
void write_rip_output_preview_store(const std::string& output_id, const std::vector<qtui::PreviewSheet>& sheets);

// True when the valid image was written as folder / name (the folder made
// first); false for an invalid image or an empty name.
bool save_preview_image_png(const qtui::PreviewImage& image, const std::string& folder, const std::string& name);

// The stored sheets; none for an empty id, a missing store or one that cannot
// be read whole. An image whose file is missing, or whose stored name is not a
// bare file name, stays empty with the stored sizes. A sheet with an empty id
// is dropped.
std::vector<qtui::PreviewSheet> read_rip_output_preview_store(const std::string& output_id);

}  // namespace qor::gui::runtime
