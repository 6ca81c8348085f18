#pragma once

// The update client as the running program uses it: the startup check on a
// background task and its collection by the snapshot poll, the mandatory
// gate in front of gated work, the update dialog with its callbacks, the
// hand-over to zelvo_updater, the platform-updater variants and the
// background install of the AI pack. Installed with
// install_runtime_update_client, it is the runtime's default update seam;
// every use of the service's UpdateManager happens under the lock of the
// service's update area (with_update_manager), and no network exchange ever runs
// under it.

#include "gui/runtime/update_client_seam.h"
#include "update/net/update_trust.h"
#include "update/update_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::gui::runtime {

class ProductGuiPlatformServices;

struct RuntimeUpdateClientOptions {
  // The trust record of the checks, the server line and the AI pack
  // download; empty: the process-wide record.
  std::optional<net::UpdateTrust> trust;
  // The manager's check; empty: an UpdateApiClient over the trust record.
  UpdateCheckFunction check_function;
  // The mandatory latch; empty: the one beside the settings (disabled when a
  // trust record or check function was given, so tests never share it).
  std::string latch_path;
  // Null: the process-wide platform services.
  ProductGuiPlatformServices* platform = nullptr;
};

class RuntimeUpdateClient : public UpdateClientSeam {
 public:
  explicit RuntimeUpdateClient(RuntimeUpdateClientOptions options = {});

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
  // The check runs without the lock (it reads only what the manager fixed
  // when it was made); only applying its result takes the manager's lock.
  UpdateGuardResult evaluate_update_guard(RuntimeAreas& areas) override;
  std::string update_guard_status_text(const UpdateGuardResult& guard, qtui::UiLanguage language) override;
  bool launch_updater_and_close(RuntimeAreas& areas, std::uintptr_t window,
                                const update::UpdateCheckResult& check, std::string* error) override;
  bool verify_file_sha256(const std::string& path, const std::string& expected_sha256, std::string* error) override;
  void show_mandatory_update_required(RuntimeAreas& areas, qtui::CommandResult& result,
                                      std::uintptr_t parent, const UpdateGuardResult& guard,
                                      const std::string& action) override;
  std::unique_ptr<UpdateManager> make_update_manager() override;
  UpdateDialogViewModel make_update_dialog_view_model(RuntimeAreas& areas) override;

  // The platform's own update check (slot 12) and app updater (slot 11),
  // recorded as the update status.
  bool open_platform_update_check(RuntimeAreas& areas, std::string* error);

  // The AI pack install task's body (ai_pack_install.cpp): metadata from a
  // full update check, the installer downloaded (mirror as fallback, and
  // again from the mirror after a primary file that fails its check) into a
  // private folder, checked, run silently, and the pack confirmed. Every
  // failure is a completion with its message; nothing throws.
  RuntimeAiPackInstallCompletion run_background_ai_pack_install_worker(RuntimeAreas& areas,
                                                                       std::shared_ptr<std::atomic<bool>> cancel,
                                                                       std::shared_ptr<std::mutex> status_mutex,
                                                                       std::shared_ptr<std::string> status_text);

  const net::UpdateTrust& trust() const;
  ProductGuiPlatformServices& platform() const;

 private:
  RuntimeUpdateClientOptions options_;
};

// Makes RuntimeUpdateClient (default options) the update seam of every
// runtime seam record that leaves it empty, the installed one included. The
// program and the test mains call it at start; safe to call more than once.
void install_runtime_update_client();

}  // namespace qor::gui::runtime
