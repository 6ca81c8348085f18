#pragma once

// The updater's own small X11 toolkit (Xlib and Xft, no widget library): the
// progress window's view and the message boxes.

#include "apps/updater/internal/updater_dialogs.h"
#include "apps/updater/internal/updater_progress_display.h"

#include <memory>
#include <optional>
#include <string>

namespace qor::updater {

// Null when DISPLAY is unset or the display cannot be opened.
std::unique_ptr<ProgressView> make_x11_progress_view();

// The box on the display, waited for until it is answered; nullopt when no
// display can be opened (the caller falls back to the console).
std::optional<BoxAnswer> show_x11_message_box(const std::string& title, const std::string& text, BoxKind kind,
                                              BoxButtons buttons);

}  // namespace qor::updater
