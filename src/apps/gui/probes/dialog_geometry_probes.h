#pragma once

// The dialog geometry self-test: the draft linearization dialog and its graph
// zoom dialog, and the image processing dialog, each checked for a minimum
// size taken from its layout and for still being able to grow. Each sub-probe
// returns its own report as compact JSON text; gui_main embeds them.

#include <string>

namespace qor::app_gui {

std::string probe_qt_dialog_geometry_draft_linearization();
std::string probe_qt_dialog_geometry_image_processing();

// The mode's report over both sub-probes: "ok" only when both are ok.
std::string qt_dialog_geometry_report();

}  // namespace qor::app_gui
