#pragma once

// What the linearization wizard shows once its charts are ripped.

#include "settings/rip_settings.h"

#include <string>
#include <vector>

namespace qor::gui::runtime {

// Where the print files went (queued for the printer, waiting in RIP
// Outputs, or the folders they were saved in) and the wizard step that
// follows: Step 4 after a final print, else Step 2.
std::string wizard_print_completion_message(const std::string& suffix, const RipSettings& settings,
                                            const std::vector<std::string>& outputs);

}  // namespace qor::gui::runtime
