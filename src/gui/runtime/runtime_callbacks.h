#pragma once

// The small functions the runtime service hands to the components it drives:
// the workers' cancel checks, the linearization wizard and the update dialog
// (the hot folder's are hotfolder/hotfolder_callbacks.h). Each captures the
// service (or a flag) and must not outlive it; the tables that hold them
// belong to their components.

#include "color/linearization_wizard.h"
#include "gui/runtime/update_dialog_view_model.h"
#include "gui/text/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

using CancelCheck = std::function<bool()>;
// True only while the flag is set; never for a null flag.
CancelCheck make_cancel_check(const std::atomic<bool>* flag);
CancelCheck make_cancel_check(const bool* flag);
// Keeps its own reference to the shared flag.
CancelCheck make_cancel_check(std::shared_ptr<std::atomic<bool>> flag);

using ErrorTextOperation = std::function<bool(std::string* error)>;

// The linearization wizard's callbacks over one parent window, in the order
// the wizard knows them. The wizard embeds the analysis panels itself and
// never calls the two analysis members; they are carried for other users.
struct LinearizationWizardCallbacks {
  std::function<bool(const std::u16string& title, std::vector<std::string>& paths)> choose_files;
  std::function<bool(const std::vector<std::string>& charts, const RipSettings& settings,
                     const JobSettings& job_settings, const std::string& suffix,
                     const std::function<void(const std::string&)>& progress, std::vector<std::string>& output_paths,
                     std::string& message, std::string& error)>
      rip_targets;
  std::function<bool(RipSettings& settings)> run_draft_analysis;
  std::function<bool(RipSettings& settings)> run_final_analysis;
  // Commits the session into the application settings and saves them.
  std::function<bool(LinearizationWizardSession& session, std::string& error)> apply_to_system;
  std::function<void(const std::string&)> set_status;
  std::function<void(const std::string&)> append_log;
};
LinearizationWizardCallbacks make_linearization_wizard_callbacks(RuntimeAreas& areas,
                                                                 std::uintptr_t parent_window);

// What the update dialog calls, over the window it runs for. Each member may
// be empty; the dialog then shows defaults (English, nothing to check).
struct UpdateDialogCallbacks {
  std::function<UpdateDialogViewModel()> view_model;
  std::function<qtui::UiLanguage()> language;
  ErrorTextOperation check_now;
  ErrorTextOperation update_now;
};
UpdateDialogCallbacks make_update_dialog_callbacks(RuntimeAreas& areas, std::uintptr_t window);

}  // namespace qor::gui::runtime
