#pragma once

// The metadata of one page of a source file: its identity, pixel size,
// resolution, physical size, pages, channels and the box of visible content,
// cropped to under auto crop. A free function without shared state, safe on
// any thread.

#include "gui/runtime/workspace/workspace_task_records.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

// Never throws: a file that cannot be probed gives `valid` false (with a
// warning line), a failed crop scan leaves both boxes zero.
RuntimeFilePreviewMeta probe_preview_metadata(const std::string& path, std::uint32_t page,
                                              const ImageProcessingSettings& settings);

// Whether an identity was recorded at all (and so is worth keeping).
bool source_identity_recorded(const SourceIdentitySnapshot& identity);

// A fresh probe of a row keeps what the row recorded first: its identity
// (with its pin) and its hot-folder origin, when an identity was recorded.
void keep_recorded_identity(RuntimeFilePreviewMeta& fresh, const RuntimeFilePreviewMeta& old);

}  // namespace qor::gui::runtime
