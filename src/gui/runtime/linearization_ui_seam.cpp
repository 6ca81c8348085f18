#include "gui/runtime/linearization_ui_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

int DefaultLinearizationUiSeam::run_linearization_dialog(std::uintptr_t, const RipSettings&, qtui::UiLanguage) {
  note_not_built("run_linearization_dialog");
  return 2;
}

bool DefaultLinearizationUiSeam::show_draft_linearization_dialog(std::uintptr_t, const RipSettings&, qtui::UiLanguage,
                                                                 const JobSettingsOverride&) {
  note_not_built("show_draft_linearization_dialog");
  return false;
}

}  // namespace qor::gui::runtime
