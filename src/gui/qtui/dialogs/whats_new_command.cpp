/*
 * Shows the release notes stored beside the executable, but only when they match the running
 * build. When they cannot be used, the same dialog opens with the reason as its body, so the
 * command gives visible feedback either way.
 */
#include "gui/qtui/dialogs/whats_new_command.h"

#include "core/build_info.h"
#include "gui/common/platform_services.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/qtui/dialogs/whats_new_dialog.h"
#include "gui/text/ui_text.h"

#include <filesystem>

namespace qor::qtui {

bool load_release_notes_for_build(gui::runtime::ReleaseNotes& notes, std::string* error) {
  // The error is written only on failure.
  const std::filesystem::path folder = gui::runtime::product_gui_platform_services().executable_dir();
  // Collects the reason locally, so the caller's string stays untouched on success.
  std::string reason;
  if (folder.empty()) {
    reason = "Cannot resolve executable directory for release notes.";
  } else if (gui::runtime::load_release_notes_file((folder / gui::runtime::kReleaseNotesFileName).string(), notes, &reason)) {
    // The loader has already been given notes by now, so after a mismatch callers must go by the
    // result and not by what notes holds.
    if (gui::runtime::release_notes_match_build(notes, current_build_info())) return true;
    reason = "Release notes do not match current app build.";
  }
  if (error != nullptr) *error = reason;
  return false;
}

// The notes, or why there are none.
void QtSettingsDialogs::run_whats_new_dialog(std::uintptr_t parent, UiLanguage language) {
  WhatsNewDialogModel model;
  model.title = ui_text(UiTextId::WhatsNewDialogCaption, language);
  model.close_text = ui_text(UiTextId::CommonClose, language);
  gui::runtime::ReleaseNotes notes;
  std::string error;
  if (load_release_notes_for_build(notes, &error)) {
    model.heading = gui::runtime::localized_release_note_text(notes.title, language);
    // Notes without a title in this language still get a heading.
    if (model.heading.empty()) model.heading = ui_text(UiTextId::WhatsNewFallbackTitle, language);
    model.body = gui::runtime::localized_release_note_text(notes.body, language);
  } else {
    model.heading = ui_text(UiTextId::WhatsNewNoNotesTitle, language);
    // The general text appears only when the load failed without giving a reason.
    model.body = error.empty() ? ui_text(UiTextId::WhatsNewNoNotesBody, language) : error;
  }
  (void)run_whats_new_dialog_for_window(parent, model);
}

}  // namespace qor::qtui
