#pragma once

// Answers of the runtime's operations whose subsystem is not in this build
// yet. They never guess the owner's behaviour: they say plainly that the
// operation is missing, warn once per operation and run, and keep the names
// in a process-wide list in the order they were first reached, which tests
// read to check construction, polls and teardown.

#include "gui/runtime/command_result.h"

#include <string>
#include <string_view>
#include <vector>

namespace qor::gui::runtime {

// "<operation> is not available in this build yet."
std::string not_built_message(std::string_view operation);

// Logs "ProductGuiRuntime: <operation> is not available in this build yet."
// and appends the name, both only the first time in a run.
void note_not_built(std::string_view operation);

// Notes the operation and answers 1, "product_gui_runtime.not_built".
qtui::CommandResult not_built_result(std::string_view operation);

// Notes the operation and answers false with the message in `error` (when given).
bool not_built_failure(std::string_view operation, std::string* error);

std::vector<std::string> not_built_operations();

// Starts a new "run": the list empties and every operation warns again.
void reset_not_built_operations();

}  // namespace qor::gui::runtime
