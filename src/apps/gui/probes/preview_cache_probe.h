#pragma once

// The preview cache probe: more previews than the canvas's pixmap caches
// hold, drawn in the main window, then a second generation of the content;
// the caches must stay within their limits and drop what changed.

#include "gui/runtime/main_window_snapshot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::qtui {
class PreviewCanvas;
}

namespace qor::app_gui {

// Width x height opaque BGRA words; pixel n has d = (seed x 37 + n) mod 256:
// red d, green 3d, blue 7d (each mod 256).
std::shared_ptr<const std::vector<std::uint32_t>> make_probe_pixels(std::int32_t width, std::int32_t height,
                                                                    std::int32_t seed);

// The probe's content: `raster_count` raster sheets and, when
// `thumbnail_count` is positive, one sheet of that many thumbnails.
qtui::MainWindowSnapshot make_preview_cache_probe_snapshot(std::int32_t generation, std::int32_t raster_count,
                                                           std::int32_t thumbnail_count);

// Sets the probe's limits on the canvas; the probe's own tests hand in one
// that leaves the canvas as it is.
using PreviewCacheLimiter = std::function<void(qtui::PreviewCanvas&)>;
void apply_preview_cache_probe_limits(qtui::PreviewCanvas& canvas);

// The report text (compact JSON); needs the QApplication for its checks.
std::string probe_qt_preview_cache(const PreviewCacheLimiter& limiter = apply_preview_cache_probe_limits);

}  // namespace qor::app_gui
