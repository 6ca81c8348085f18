#pragma once

// The sample runtime: a fixed main-window snapshot full of demonstration
// content (four preparation rows, one queue row, one preview sheet over a
// 920 x 280 raster), shown by "--qt-main-shell-sample" and built into the
// main window by the runtime smoke probe.

#include "gui/runtime/main_window_snapshot.h"

#include <cstdint>
#include <string>

namespace qor::app_gui {

inline constexpr int kSampleRasterWidth = 920;
inline constexpr int kSampleRasterHeight = 280;

// A fresh snapshot on every call; no side effects.
qtui::MainWindowSnapshot make_sample_runtime();

qtui::PreparationRow make_sample_preparation_row(const std::string& id, const std::string& parent_id,
                                                 const std::string& kind, const std::string& title,
                                                 const std::string& subtitle, const std::string& count_text,
                                                 const std::string& size_text, const std::string& dpi_text,
                                                 const std::string& dpi_colour, std::int32_t quantity,
                                                 bool crop_margin, bool alpha, bool warning, bool does_not_fit);

// The main window over the sample snapshot with empty callbacks, shown,
// measured and closed; the report as compact JSON text.
std::string probe_qt_runtime_smoke();

}  // namespace qor::app_gui
