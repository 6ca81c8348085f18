#pragma once

// What the linearization wizard's chart print needs of the output settings:
// the chart's settings brought up to the operator's current output choices,
// the name of a chart's mode, and the folders its print files went to.

#include "settings/rip_settings.h"

#include <string>
#include <vector>

namespace qor::gui::runtime {

// A copy of `chart` whose output block comes from `current` (the runtime's
// application settings): the custom output folder, the target and every TCP
// and PrintExp key, the performance block, the UI language and the display
// units. Ink curves, print mode, sheet geometry, annotations and the
// release-notes key stay the chart's.
RipSettings apply_current_output_settings(const RipSettings& chart, const RipSettings& current);

// "final" when the text holds "final" (case-sensitive), else "draft".
std::string wizard_chart_mode_name(const std::string& text);

// The parent folders of the paths, each once in order of first appearance,
// weakly canonical (the lexical form when that fails), UTF-8. Empty paths
// and paths without a folder part add nothing.
std::vector<std::string> distinct_output_folders(const std::vector<std::string>& paths);

}  // namespace qor::gui::runtime
