#pragma once

// The What's New command: the release notes of the running build, the
// "release_notes.json" beside the program, taken only when it describes
// exactly this build.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/update/release_notes.h"

#include <string>

namespace qor::gui::runtime {
class ProductQtRuntimeService;
}

namespace qor::qtui {

// True only when the notes were read and match the running build's version
// and build id; otherwise false with the reason in `error` (when given).
bool load_release_notes_for_build(gui::runtime::ProductQtRuntimeService& service, gui::runtime::ReleaseNotes& notes,
                                  std::string* error = nullptr);

// Shows the notes, or why there are none, over the context's window; always
// "product_gui_runtime.whats_new_dialog".
CommandResult show_whats_new_with_result(gui::runtime::ProductQtRuntimeService& service,
                                         const UiWindowContext& context);

}  // namespace qor::qtui
