#pragma once

// How the runtime service reaches the update client (the platform updater,
// the startup update check, the update dialog, the mandatory-update guard and
// the AI pack install). The real client (RuntimeUpdateClient) lives in
// zelvo_gui_runtime_update, which the program installs as the default
// (set_default_update_client_factory); tests put fakes in its place. Each
// operation carries its own name and arguments, with the service passed in.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/update_dialog_view_model.h"
#include "gui/text/ui_language.h"
#include "update/update_manager.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

// What the AI-pack install task hands back.
struct RuntimeAiPackInstallCompletion {
  bool ok = false;
  bool cancelled = false;
  bool downloaded_from_mirror = false;
  std::string download_url;  // where the installer finally came from (success only)
  std::string installer_path;
  std::string message;
};

class UpdateClientSeam {
 public:
  virtual ~UpdateClientSeam() = default;
  // Asks the platform to start its own app updater and records the answer
  // as the update status.
  virtual void start_platform_app_updater(RuntimeAreas& areas) = 0;
  virtual qtui::CommandResult start_startup_update_check_task(RuntimeAreas& areas,
                                                              const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_update_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context) = 0;
  // Status 0 when nothing blocks `operation`; otherwise the refusal, which
  // the caller returns unchanged.
  virtual qtui::CommandResult mandatory_update_guard(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context,
                                                     const std::string& operation) = 0;
  // The snapshot's polls of the startup update check and the AI-pack install.
  virtual void poll_startup_update_check(RuntimeAreas& areas) = 0;
  virtual void poll_background_ai_pack_install(RuntimeAreas& areas) = 0;
  // Starts the AI-pack installation for the window and answers its result.
  virtual qtui::CommandResult start_background_ai_pack_install_with_result(RuntimeAreas& areas,
                                                                           const qtui::UiWindowContext& context) = 0;

  // What the runtime's callbacks and task bodies use of the update client,
  // which reaches the manager only through the service's update area, under
  // its lock (never across the network).
  // A full update check; its result becomes the manager's guard.
  virtual UpdateGuardResult evaluate_update_guard(RuntimeAreas& areas) = 0;
  // The operator's text for the guard's state.
  virtual std::string update_guard_status_text(const UpdateGuardResult& guard, qtui::UiLanguage language) = 0;
  // Starts the updater for the update of `check` and closes the program;
  // false with `error` (when given) when the launch fails.
  virtual bool launch_updater_and_close(RuntimeAreas& areas, std::uintptr_t window,
                                        const update::UpdateCheckResult& check, std::string* error) = 0;
  // Both digests trimmed and lower-cased; false with the reason in `error`.
  virtual bool verify_file_sha256(const std::string& path, const std::string& expected_sha256,
                                  std::string* error) = 0;
  // Tells the operator that `action` waits for the mandatory update (the
  // "Update required" prompt over `parent`) and gives the blocked result
  // "product_gui_runtime.mandatory_update_required".
  virtual void show_mandatory_update_required(RuntimeAreas& areas, qtui::CommandResult& result,
                                              std::uintptr_t parent, const UpdateGuardResult& guard,
                                              const std::string& action) = 0;
  // The manager the service's update area keeps, made once when
  // the service is built; null when there is no update client.
  virtual std::unique_ptr<UpdateManager> make_update_manager() = 0;
  // What the update dialog shows; takes the manager's lock itself.
  virtual UpdateDialogViewModel make_update_dialog_view_model(RuntimeAreas& areas) = 0;
};

// The seam while the program has not installed the update client (tests
// that need none): the platform updater is not asked, commands answer
// "product_gui_runtime.library_not_installed" naming the update client
// library, and the guard lets everything pass (without the client no update
// can block anything); each notes itself once per run.
class DefaultUpdateClientSeam : public UpdateClientSeam {
 public:
  void start_platform_app_updater(RuntimeAreas& areas) override;
  qtui::CommandResult start_startup_update_check_task(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_update_with_result(RuntimeAreas& areas,
                                              const qtui::UiWindowContext& context) override;
  qtui::CommandResult mandatory_update_guard(RuntimeAreas& areas, const qtui::UiWindowContext& context,
                                             const std::string& operation) override;
  void poll_startup_update_check(RuntimeAreas& areas) override;
  void poll_background_ai_pack_install(RuntimeAreas& areas) override;
  qtui::CommandResult start_background_ai_pack_install_with_result(RuntimeAreas& areas,
                                                                   const qtui::UiWindowContext& context) override;
  // No check can run without the client: the guard lets everything pass.
  UpdateGuardResult evaluate_update_guard(RuntimeAreas& areas) override;
  // The not-installed text, so a blocked operation never shows an empty reason.
  std::string update_guard_status_text(const UpdateGuardResult& guard, qtui::UiLanguage language) override;
  bool launch_updater_and_close(RuntimeAreas& areas, std::uintptr_t window,
                                const update::UpdateCheckResult& check, std::string* error) override;
  // The update library's own file check, which is built.
  bool verify_file_sha256(const std::string& path, const std::string& expected_sha256, std::string* error) override;
  // No prompt can be shown without the client: the blocked result only.
  void show_mandatory_update_required(RuntimeAreas& areas, qtui::CommandResult& result,
                                      std::uintptr_t parent, const UpdateGuardResult& guard,
                                      const std::string& action) override;
  // No manager, and an empty view.
  std::unique_ptr<UpdateManager> make_update_manager() override;
  UpdateDialogViewModel make_update_dialog_view_model(RuntimeAreas& areas) override;
};

}  // namespace qor::gui::runtime
