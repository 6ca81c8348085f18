#pragma once

// Answers of a seam whose library the program did not install. The update
// client, the settings dialogs, the linearization UI and the diagnostics sit
// above the runtime and plug their parts in at start-up; an operation that
// reaches a seam left empty never guesses the library's behaviour: it says
// which library is missing, warns once per operation and run, and keeps the
// names in a process-wide list in the order they were first reached, which
// tests read to check construction, polls and teardown.

#include "gui/runtime/command_result.h"

#include <string>
#include <string_view>
#include <vector>

namespace qor::gui::runtime {

enum class SeamLibrary { update_client, settings_dialogs, linearization_ui, diagnostics };

// "update client", "settings dialogs", "linearization UI", "diagnostics".
std::string_view seam_library_name(SeamLibrary library);

// "<operation>: the <library> library was not installed by the program."
std::string not_installed_message(SeamLibrary library, std::string_view operation);

// Logs "ProductGuiRuntime: <message>" and appends the operation, both only
// the first time in a run.
void note_not_installed(SeamLibrary library, std::string_view operation);

// Notes the operation and answers 1, "product_gui_runtime.library_not_installed".
qtui::CommandResult not_installed_result(SeamLibrary library, std::string_view operation);

// Notes the operation and answers false with the message in `error` (when given).
bool not_installed_failure(SeamLibrary library, std::string_view operation, std::string* error);

std::vector<std::string> not_installed_operations();

// Starts a new "run": the list empties and every operation warns again.
void reset_not_installed_operations();

}  // namespace qor::gui::runtime
