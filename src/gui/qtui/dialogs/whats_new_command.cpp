#include "gui/qtui/dialogs/whats_new_command.h"

// Engine headers before any Qt header.
#include "core/build_info.h"
#include "gui/common/platform_services.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/text/ui_text.h"

#include "gui/qtui/dialogs/whats_new_dialog.h"

#include <filesystem>

namespace qor::qtui {

bool load_release_notes_for_build(gui::runtime::ProductQtRuntimeService&, gui::runtime::ReleaseNotes& notes,
                                  std::string* error) {
  // The error is written only on failure.
  const std::filesystem::path folder = gui::runtime::product_gui_platform_services().executable_dir();
  std::string reason;
  if (folder.empty()) {
    reason = "Cannot resolve executable directory for release notes.";
  } else if (gui::runtime::load_release_notes_file((folder / gui::runtime::kReleaseNotesFileName).string(), notes, &reason)) {
    if (gui::runtime::release_notes_match_build(notes, current_build_info())) return true;
    reason = "Release notes do not match current app build.";
  }
  if (error != nullptr) *error = reason;
  return false;
}

CommandResult show_whats_new_with_result(gui::runtime::ProductQtRuntimeService& service,
                                         const UiWindowContext& context) {
  const UiLanguage language = ui_language_resolve(parse_ui_language(service.rip_settings.ui_language));
  WhatsNewDialogModel model;
  model.title = ui_text(UiTextId::WhatsNewDialogCaption, language);
  model.close_text = ui_text(UiTextId::CommonClose, language);
  gui::runtime::ReleaseNotes notes;
  std::string error;
  if (load_release_notes_for_build(service, notes, &error)) {
    model.heading = gui::runtime::localized_release_note_text(notes.title, language);
    if (model.heading.empty()) model.heading = ui_text(UiTextId::WhatsNewFallbackTitle, language);
    model.body = gui::runtime::localized_release_note_text(notes.body, language);
  } else {
    model.heading = ui_text(UiTextId::WhatsNewNoNotesTitle, language);
    model.body = error.empty() ? ui_text(UiTextId::WhatsNewNoNotesBody, language) : error;
  }
  (void)run_whats_new_dialog_for_window(context.native_window, model);
  return service.succeeded("What's New dialog completed.", "product_gui_runtime.whats_new_dialog");
}

}  // namespace qor::qtui
