#pragma once

// Stand-ins around the runtime's real update client: platform services whose
// updater hooks answer as the test says (the rest is the real POSIX layer),
// an update dialog that records what it was given and can press its
// buttons, a scripted update check that may hold until released, the update
// service on the loopback server, and an installation with a stand-in updater.

#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "support/child_process.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/tls_fixtures.h"
#include "support/update_answer_fixtures.h"
#include "update/update_version.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "gui/platform/platform_services.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace qor::test {

class FakeUpdatePlatform : public gui::runtime::ProductGuiPlatformServices {
 public:
  using Result = gui::runtime::PlatformActionResult;

  void show_message_box(const gui::runtime::PlatformMessageBoxRequest&) override {}
  int choose_old_folder_action(const gui::runtime::OldFolderChoiceRequest& r) override { return r.default_choice; }
  int show_choice_dialog(const gui::runtime::PlatformChoiceRequest&) override { return 2; }
  gui::runtime::PlatformFolderResult open_folder(const std::string&) override { return {}; }
  bool move_to_recycle_bin(const std::string& path, std::string* error) override {
    return real_->move_to_recycle_bin(path, error);
  }
  std::filesystem::path current_executable_path() override { return real_->current_executable_path(); }
  std::filesystem::path components_dir(const std::string& id) override {
    return components.empty() ? real_->components_dir(id) : components / id;
  }
  bool run_ai_pack_installer(const gui::runtime::AiPackInstallerRequest& request, std::string* error) override {
    seen_installer = request;
    // The modes while the installer is there: the attempt removes it when it ends.
    struct stat st {};
    const std::filesystem::path installer = request.installer_path;
    seen_folder_mode = ::lstat(installer.parent_path().c_str(), &st) == 0 ? st.st_mode : 0;
    seen_installer_mode = ::lstat(installer.c_str(), &st) == 0 ? st.st_mode : 0;
    if (during_install) during_install();
    return real_->run_ai_pack_installer(request, error);
  }
  bool platform_updater_owns_startup_checks() override { return owns_updates; }
  std::string platform_update_policy_text() override { return real_->platform_update_policy_text(); }
  Result request_platform_app_update() override { return app_update; }
  Result request_platform_update_check() override { return update_check; }
  Result launch_updater_and_close(const gui::runtime::UpdaterLaunchOptions& options) override {
    launches.push_back(options);
    return real_launch ? real_->launch_updater_and_close(options) : launch_answer;
  }

  bool owns_updates = false;
  Result app_update;
  Result update_check;
  Result launch_answer{true, true, "updater_started_closing", ""};
  bool real_launch = false;  // slot 13 of the real layer instead of launch_answer
  std::filesystem::path components;
  std::vector<gui::runtime::UpdaterLaunchOptions> launches;
  gui::runtime::AiPackInstallerRequest seen_installer;
  mode_t seen_folder_mode = 0;
  mode_t seen_installer_mode = 0;
  std::function<void()> during_install;

 private:
  std::unique_ptr<gui::runtime::ProductGuiPlatformServices> real_ = gui::runtime::make_posix_platform_services();
};

// The update dialog: counts its runs and keeps the window and the first view
// it showed; `on_run` may press its buttons.
class RecordingUpdateDialog : public gui::runtime::DefaultSettingsDialogDoor {
 public:
  bool run_update_dialog(std::uintptr_t window, const gui::runtime::UpdateDialogCallbacks& callbacks) override {
    windows.push_back(window);
    if (callbacks.view_model) views.push_back(callbacks.view_model());
    return on_run ? on_run(callbacks) : false;
  }
  std::function<bool(const gui::runtime::UpdateDialogCallbacks&)> on_run;
  std::vector<std::uintptr_t> windows;
  std::vector<gui::runtime::UpdateDialogViewModel> views;
};

// The update check's answer, set by the test; while held, a check waits
// until released (or the script is destroyed).
class ScriptedUpdateCheck {
 public:
  ~ScriptedUpdateCheck() { release(); }

  update::UpdateCheckResult operator()(const update::UpdateCheckRequest&) {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    ++calls_;
    return answer_;
  }
  void set(update::UpdateCheckResult answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (at most 30 s) until `n` checks have begun.
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= n; });
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  UpdateCheckFunction function() {
    return [this](const update::UpdateCheckRequest& request) { return (*this)(request); };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  update::UpdateCheckResult answer_;
  bool held_ = false;
  int started_ = 0;
  int calls_ = 0;
};

// A verified answer offering 99.0.0 (mandatory when asked) with a complete package.
inline update::UpdateCheckResult offered_update(bool mandatory) {
  update::UpdateCheckResult check;
  check.reachable = true;
  check.signature_verified = true;
  check.check_ok = true;
  check.update_available = true;
  check.mandatory = mandatory;
  check.latest_version = "99.0.0";
  check.latest_build_id = "900";
  check.download_url = "https://download.zelvo.invalid/zelvo-99.0.0.zip";
  check.fallback_download_url = "https://mirror.zelvo.invalid/zelvo-99.0.0.zip";
  check.sha256 = std::string(64, 'c');
  check.required_files = {"zelvo_gui", "zelvo_updater"};
  return check;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The update service on the loopback server ("localhost"): every check is
// answered with the signed offer of 2.0.0, made mandatory, with release
// notes; trust() is the record that accepts it.
class LoopbackUpdateService {
 public:
  LoopbackUpdateService()
      : server_(loopback_pki().server, [this](const ServedRequest& request) { return answer(request); }) {}

  net::UpdateTrust trust() const {
    net::UpdateTrust t = net::builtin_update_trust();
    t.trusted_origins = {server_.origin("localhost")};
    t.tls_ca_file = loopback_pki().ca_file;
    t.signing_public_key_spki_base64 = signer_.spki_base64();
    return t;
  }
  std::string origin() const { return server_.origin("localhost"); }
  std::size_t checks() const { return server_.requests().size(); }

 private:
  ServedReply answer(const ServedRequest& request) const {
    char now[32];
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &utc);
    nlohmann::json payload = valid_update_payload(nlohmann::json::parse(request.body)["client_nonce"], now);
    payload["mandatory"] = true;
    payload["release_notes"] =
        R"({"schema_version":1,"version":"2.0.0","build_id":"200","title":"Faster RIP","body":"Sheets print sooner."})";
    ServedReply reply;
    reply.body = signed_update_answer(payload, signer_);
    return reply;
  }

  TestRsaSigner signer_;
  LoopbackHttpsServer server_;
};

// An installation in a private folder: "zelvo_gui" (a long sleep, started
// from there) and a stand-in "zelvo_updater" that writes its arguments, one a
// line, to `record` + ".done" and its working folder to `record` + ".cwd".
struct StandInInstallation {
  StandInInstallation() {
    std::filesystem::copy_file("/bin/sleep", dir / "zelvo_gui");
    write_text(dir / "zelvo_updater",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + ".args'\n"
               "pwd > '" + record.string() + ".cwd'\n"
               "mv '" + record.string() + ".args' '" + record.string() + ".done'\n");
    std::filesystem::permissions(dir / "zelvo_updater", std::filesystem::perms::owner_all);
    program = std::make_unique<ChildProcess>(std::vector<std::string>{(dir / "zelvo_gui").string(), "300"},
                                             EnvChanges{});
  }
  std::filesystem::path program_path() const { return dir / "zelvo_gui"; }
  bool recorded() const { return std::filesystem::exists(record.string() + ".done"); }
  std::vector<std::string> arguments() const { return lines_of(read_text(record.string() + ".done")); }
  std::filesystem::path staging_folder() const { return lines_of(read_text(record.string() + ".cwd")).at(0); }

  std::filesystem::path dir = make_temp_dir("install");
  std::filesystem::path record = make_temp_dir("record") / "updater";
  std::unique_ptr<ChildProcess> program;
};

}  // namespace qor::test
