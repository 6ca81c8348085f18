// The hot-folder, nesting, image-processing and RIP performance dialogs
// behind the commands' door.

#include "gui/qtui/dialogs/settings_dialog_launchers.h"

#include "gui/qtui/dialogs/hot_folder_dialog.h"
#include "gui/qtui/dialogs/image_processing_dialog.h"
#include "gui/qtui/dialogs/nesting_settings_dialog.h"
#include "gui/qtui/dialogs/performance_dialog.h"

namespace qor::qtui {

// The window handle is unnamed because this launcher has no use for it; the dialog gets only
// settings and language.
std::optional<ImageProcessingSettings> QtSettingsDialogs::run_image_processing_dialog(
    std::uintptr_t, const gui::runtime::ImageProcessingDialogRequest& request) {
  // Starts default-built: the current settings reach the dialog through its first argument alone,
  // so nothing of them is in the result until the dialog writes it.
  ImageProcessingSettings edited;
  if (!qtui::run_image_processing_dialog(request.settings, request.language, edited)) return std::nullopt;
  return edited;
}

std::optional<HotFolderSettings> QtSettingsDialogs::run_hot_folder_dialog(
    std::uintptr_t, const gui::runtime::HotFolderDialogRequest& request) {
  // Starts as a copy of the request, so a field the dialog leaves alone keeps its current value.
  HotFolderSettings edited = request.settings;
  if (!qtui::run_hot_folder_dialog(request.settings, edited, request.language, request.ops)) return std::nullopt;
  return edited;
}

std::optional<gui::runtime::NestingDialogAnswer> QtSettingsDialogs::run_nesting_settings_dialog(
    std::uintptr_t, const NestingDialogValues& request) {
  gui::runtime::NestingDialogAnswer answer;
  // Mode and hot folder come back through separate references into one answer, which is dropped
  // whole when the dialog returns false.
  if (!qtui::run_nesting_settings_dialog(request, answer.mode, answer.hot_folder)) return std::nullopt;
  return answer;
}

std::optional<RipPerformanceSettings> QtSettingsDialogs::run_rip_performance_dialog(
    std::uintptr_t, const PerformanceSettingsDialogRequest& request) {
  RipPerformanceSettings edited = request.performance;
  // autotune_runner is a member of this object, so it has to be set before the call to take
  // effect.
  if (!qtui::run_rip_performance_dialog(request, edited, autotune_runner)) return std::nullopt;
  return edited;
}

}  // namespace qor::qtui
