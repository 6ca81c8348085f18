#pragma once

// The What's New dialog's notes: those of the running build, the
// "release_notes.json" beside the program, taken only when it describes
// exactly this build.

#include "gui/runtime/update/release_notes.h"

#include <string>

namespace qor::qtui {

// True only when the notes were read and match the running build's version
// and build id; otherwise false with the reason in `error` (when given).
bool load_release_notes_for_build(gui::runtime::ReleaseNotes& notes, std::string* error = nullptr);

}  // namespace qor::qtui
