#pragma once

// The report modes of zelvo_gui (usage, version, version JSON, distribution
// mode): answered from the command line alone, before diagnostics, settings,
// the archive-copy gate or any Qt library, and free of Qt themselves, so that
// the program can answer them before it loads its Qt part.

#include "apps/gui/cli/gui_options.h"

#include <optional>
#include <string>

namespace qor::app_gui {

// The exit code of the first requested report mode, in the order usage,
// version, version JSON (printed and/or written), distribution mode; nullopt
// when none was requested.
std::optional<int> answer_report_mode(const GuiOptions& options);

// The distribution-mode document of the running program, compact.
std::string distribution_mode_json();

}  // namespace qor::app_gui
