#pragma once

// Everything the GUI runtime asks of the operating system beyond files and
// threads: boxes that work before the main window exists, the file browser,
// the trash, the program's own path, the per-user components folder, the AI
// pack installer run, the hooks a platform updater could take over, and the
// hand-over to the updater before closing. Callers ask for the process-wide
// instance and never own it. The boxes, the file browser and the closing go
// through the platform UI that the program installs (the Qt one, see
// gui/common/platform_services.h); without one they give the answers of a
// process that has no application.

#include "gui/platform/native_window_handle.h"
#include "update/updater_launch.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::gui::runtime {

using qor::qtui::NativeWindowHandle;

struct PlatformMessageBoxRequest {
  NativeWindowHandle window = 0;
  std::string title;
  std::string message;
  std::int32_t kind = 0;  // 1 warning, 2 error, 3 question; anything else information
};

struct PlatformChoiceRequest {
  NativeWindowHandle window = 0;
  std::string title;
  std::string message;
  std::string first_option;
  std::string second_option;
  std::string cancel_text;  // empty: "Cancel"
  bool show_first = false;
  bool show_second = false;
};

struct OldFolderChoiceRequest {
  NativeWindowHandle window = 0;
  std::string title;
  std::string message;
  std::string details;
  std::string open_text;
  std::string delete_text;
  std::string keep_text;
  std::string do_not_remind_text;
  int default_choice = 2;  // 0 open, 1 delete, 2 keep, 3 do not remind
};

struct PlatformFolderResult {
  bool ok = false;
  std::string message;  // empty on success
};

struct AiPackInstallerRequest {
  std::filesystem::path installer_path;
  std::function<bool()> cancel_requested;
  std::filesystem::path model_path;  // written by the installer; watched for progress
  std::uint64_t expected_model_bytes = 0;  // 0: no watch
  std::function<void(const std::string&)> status;
};

struct PlatformActionResult {
  bool handled = false;
  bool ok = false;
  std::string code;
  std::string message;
};

struct UpdaterLaunchOptions {
  NativeWindowHandle window = 0;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::vector<std::string> required_payload_files;
};

// Validates, stages and starts the updater: `UpdaterLaunchRequest::launch`
// unless a test put a stand-in in its place.
using UpdaterLauncher = std::function<bool(const qor::update::UpdaterLaunchRequest&, std::string& error)>;

class ProductGuiPlatformServices {
 public:
  virtual ~ProductGuiPlatformServices() = default;
  virtual void show_message_box(const PlatformMessageBoxRequest& request) = 0;
  virtual int choose_old_folder_action(const OldFolderChoiceRequest& request) = 0;
  virtual int show_choice_dialog(const PlatformChoiceRequest& request) = 0;
  virtual PlatformFolderResult open_folder(const std::string& path) = 0;
  virtual bool move_to_recycle_bin(const std::string& path, std::string* error) = 0;
  virtual std::filesystem::path current_executable_path() = 0;
  // The folder of the running program, where the files installed with it
  // are looked up; empty when it cannot be determined. The folder set by
  // set_executable_dir_override wins.
  std::filesystem::path executable_dir();
  virtual std::filesystem::path components_dir(const std::string& component_id) = 0;
  virtual bool run_ai_pack_installer(const AiPackInstallerRequest& request, std::string* error) = 0;
  virtual bool platform_updater_owns_startup_checks() = 0;
  virtual std::string platform_update_policy_text() = 0;
  virtual PlatformActionResult request_platform_app_update() = 0;
  virtual PlatformActionResult request_platform_update_check() = 0;
  virtual PlatformActionResult launch_updater_and_close(const UpdaterLaunchOptions& options) = 0;
};

// What the UI toolkit answers for the platform services: the boxes, opening
// a folder in the file browser (the path is checked first: it names a
// folder) and closing the program once the updater has started.
class PlatformUi {
 public:
  virtual ~PlatformUi() = default;
  virtual void show_message_box(const PlatformMessageBoxRequest& request) = 0;
  virtual int choose_old_folder_action(const OldFolderChoiceRequest& request) = 0;
  virtual int show_choice_dialog(const PlatformChoiceRequest& request) = 0;
  virtual PlatformFolderResult open_folder(const std::string& folder) = 0;
  // Closes `window`, or ends the application when no window has that handle.
  virtual void close_for_update(NativeWindowHandle window) = 0;
};

// Makes `ui` the platform UI of every services object (the caller keeps it
// alive until exit); null restores the answers without an application: no
// box, the default choice, "Cancel", no folder opened and nothing closed.
void set_platform_ui(PlatformUi* ui);

// How the installer run is watched; tests shorten the limit and drive the clock.
struct InstallerRunTiming {
  std::chrono::milliseconds limit{2'699'999};
  std::chrono::milliseconds poll{250};
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: steady_clock
};

// The one implementation on this system.
std::unique_ptr<ProductGuiPlatformServices> make_posix_platform_services(InstallerRunTiming timing = {});

// Made on first use (safe from several threads), alive until process exit.
ProductGuiPlatformServices& product_gui_platform_services();

// Tests stand in a program folder of their own for executable_dir (the test
// programs share one bin/ folder); an empty path restores the real one.
void set_executable_dir_override(std::filesystem::path dir);

// The launcher `launch_updater_and_close` uses; an empty function restores
// the real launch.
void set_updater_launcher(UpdaterLauncher launcher);

// The program `launch_updater_and_close` hands the update over for: the
// running program's path and process id, unless a test named another
// program (installed in a folder of its own, and a process started from it).
struct ProcessIdentity {
  std::filesystem::path executable;
  std::uint32_t pid = 0;
};
using ProcessIdentityProvider = std::function<ProcessIdentity()>;
// An empty function restores this process.
void set_process_identity_provider(ProcessIdentityProvider provider);

// The old-folder choice as the button id it is shown as, and back.
const char* old_folder_choice_id(int choice);
int old_folder_choice_from_id(const std::string& id);

}  // namespace qor::gui::runtime
