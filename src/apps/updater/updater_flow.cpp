/*
 * Runs one update from a launch request to a restarted program, as a fixed series of steps that
 * each end the run on failure. The checks come first and can refuse the copy or hand the work to a
 * helper outside the target folder. After that a temporary workspace receives the package and its
 * unpacked files, and the target's files are replaced only once the main program has exited. The
 * updater's own executable is handled apart: its new version is staged before the apply and
 * swapped in after it. One error string is shared by the steps and cleared before reuse, so a
 * message never carries over from an earlier step.
 */
#include "apps/updater/internal/updater_flow.h"

#include "apps/updater/internal/updater_apply.h"
#include "apps/updater/internal/updater_dialogs.h"
#include "apps/updater/internal/updater_download.h"
#include "apps/updater/internal/updater_extract.h"
#include "apps/updater/internal/updater_failure.h"
#include "apps/updater/internal/updater_progress_display.h"
#include "apps/updater/internal/updater_restart.h"
#include "apps/updater/internal/updater_self_replace.h"
#include "apps/updater/internal/updater_start_guard.h"
#include "apps/updater/internal/updater_wait.h"
#include "core/ascii_text.h"
#include "diagnostics/diagnostics_uploader.h"
#include "platform/app_dirs.h"
#include "platform/installation.h"
#include "update/install_journal.h"
#include "update/update_trace.h"
#include "update/updater_staging.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace qor::updater {

namespace fs = std::filesystem;

namespace {

// Three minutes, the limit passed to the wait for the main program in step 10.
constexpr std::uint32_t kMainProgramWaitMs = 180000;

// Used for cleanup on failure paths: the error code is dropped so that the failure being reported
// stays the one the user sees. An empty path is accepted because a run without a self-update has
// no staged copy.
void remove_quietly(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove(path, ec);
}

// Both paths are filled together when the running updater belongs to the target folder, and both
// stay empty otherwise; step 12 relies on that to decide whether a replacement is due.
struct SelfUpdateCopy {
  std::string self_path;
  std::string next_path;
};

// Stage 9: when the running updater is the target folder's own, the new one
// waits beside it as ".next" until it can replace the running file.
bool stage_self_update_copy(const std::string& payload_root, const std::string& target_dir,
                            SelfUpdateCopy& copy, std::string& error) {
  const std::string own = own_module_path();
  for (const char* name : kUpdaterExecutableNames) {
    std::error_code ec;
    const fs::path source = fs::path(payload_root) / name;
    // A package need not carry each known updater name; one that is absent is skipped, not treated
    // as an error.
    if (!fs::exists(source, ec)) continue;
    const fs::path installed = fs::weakly_canonical(fs::path(target_dir) / name, ec);
    // Both sides are resolved paths, so a symbolic link in the target directory's path does not
    // hide a match. If either cannot be determined, the name counts as not ours.
    if (ec || own.empty() || fs::path(own) != installed) continue;
    copy.self_path = (fs::path(target_dir) / name).string();
    copy.next_path = (fs::path(target_dir) / deferred_self_update_name(name)).string();
    // Overwriting lets a copy left by an earlier run be replaced instead of failing this one.
    fs::copy_file(source, copy.next_path, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      error = "Cannot stage deferred updater self-update copy: target='" + copy.next_path +
              "', code=" + std::to_string(ec.value()) + ", message='" + ec.message() + "'.";
      return false;
    }
    return true;
  }
  // No match is a success with nothing staged.
  return true;
}

}  // namespace

// The marker goes before the extension: "updater.exe" becomes "updater.next.exe", and "updater"
// becomes "updater.next".
std::string deferred_self_update_name(const std::string& updater_name) {
  const fs::path name(updater_name);
  return name.stem().string() + ".next" + name.extension().string();
}

// Compares resolved paths, so links and ".." do not matter, and the folders need not exist in
// full. If either side cannot be resolved, both are redone as plain absolute paths, because a
// resolved path set against an unresolved one could differ for the same folder.
bool is_same_location(const std::string& a, const std::string& b) {
  std::error_code ea;
  std::error_code eb;
  fs::path pa = fs::weakly_canonical(a, ea);
  fs::path pb = fs::weakly_canonical(b, eb);
  if (ea || eb) {
    std::error_code ec;
    pa = fs::absolute(a, ec).lexically_normal();
    pb = fs::absolute(b, ec).lexically_normal();
  }
  // A trailing separator names the same folder.
  if (!pa.has_filename()) pa = pa.parent_path();
  // "/opt/app/" has an empty last element, so its parent is "/opt/app", which then equals the form
  // without the separator.
  if (!pb.has_filename()) pb = pb.parent_path();
  return pa == pb;
}

// Empty means the path is unknown, and callers test for that. If resolving fails, the unresolved
// path is still returned.
std::string own_module_path() {
  const std::string path = current_executable_path_utf8();
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

std::string create_updater_workspace_dir() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // mkdtemp needs six X characters at the very end and writes the chosen letters over them in
  // place, so the string must be writable and holds the real directory name afterwards.
  std::string pattern = temp_root_dir("zelvo_updater_" + std::to_string(ns) + "_XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Only the ending counts, in any letter case: "Update.ZIP" passes, while "update.zip?x=1" does not
// and depends on the signature test below.
bool is_zip_package_path(const std::string& text) {
  const std::string lower = to_lower_ascii(text);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
}

bool has_zip_local_header_signature(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 4> head{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until four bytes are in, the file ends or a real error occurs. A shorter file leaves got below
  // 4 and fails the test.
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
}

// Has three outcomes. True with relaunched unset means this process may carry on, true with
// relaunched set means another process has taken over and the caller must exit, and false means
// the handover failed.
bool relaunch_installed_helper(const update::UpdaterLaunchRequest& request, bool& relaunched, std::string& error) {
  relaunched = false;
  const std::string own = own_module_path();
  // Only an updater whose own folder is the target needs the handover; the launched copy runs
  // elsewhere, passes this test and does not relaunch again.
  if (request.target_dir.empty() || own.empty() ||
      !is_same_location(fs::path(own).parent_path().string(), request.target_dir)) {
    return true;
  }
  fs::path installed;
  if (!update::locate_installed_updater_helper(request.restart_exe, installed, &error)) return false;
  update::append_update_trace_event("relaunch_installed_helper_from_target_root",
                                    {{"installed_helper", installed.string()},
                                     {"target_dir", request.target_dir},
                                     {"restart_exe", request.restart_exe}});
  if (!update::launch_isolated_updater_helper(installed, request, &error)) return false;
  relaunched = true;
  return true;
}

int run_update_flow(const update::UpdaterLaunchRequest& request) {
  UpdaterProgress progress;
  // The progress pointer stays null through the early checks, which report and show their messages
  // directly; it is set in step 5, and from there the fail functions close the window.
  UpdaterFailureContext context{request, nullptr};
  std::string error;

  // 1. Validation.
  if (!request.validate(&error)) {
    // Keeps the dialog from being blank if validation fails without a reason.
    if (error.empty()) error = "Updater arguments are invalid.";
    report_updater_error(context, "validate", error);
    show_updater_failed_message(error);
    stop_diagnostics_uploader();
    return kExitFailure;
  }
  // An apply that a crash interrupted is undone before anything else; what
  // it finds is logged and traced, and the apply below refuses to start over
  // a journal it could not repair.
  update::recover_interrupted_update(request.target_dir);

  // 2. An archive copy is migrated by the installer, never updated in place.
  const InstallationInfo install = classify_installation(read_installation_markers(request.restart_exe));
  if (install.kind == InstallKind::archive) {
    report_updater_error(context, "archive_installer_migration_required",
                         "ZELVO archive mode requires installer migration; reject normal portable update package "
                         "for archive mode; target reason: " +
                             install.reason);
    show_installer_migration_dialog("");
    stop_diagnostics_uploader();
    // A separate exit code lets the launching side tell this case from an ordinary failure.
    return kExitArchiveMigration;
  }

  // A copy the Debian package installed belongs to the package manager: its
  // files are replaced by the next package only.
  if (install.package_managed) {
    const std::string text =
        "This copy of ZELVO was installed by its Debian package: updates come with the package (install them "
        "with the system's package manager, for example apt). The updater does not replace its files.";
    report_updater_error(context, "package_managed_copy", text);
    show_updater_failed_message(text);
    stop_diagnostics_uploader();
    return kExitFailure;
  }

  // 3. Never replace the folder we run from: a copy outside it does the work.
  bool relaunched = false;
  error.clear();
  if (!relaunch_installed_helper(request, relaunched, error)) {
    if (error.empty()) error = "Cannot relaunch updater helper outside the update target directory.";
    report_updater_error(context, "isolate_helper", error);
    show_updater_failed_message(error);
    stop_diagnostics_uploader();
    return kExitFailure;
  }
  if (relaunched) {
    stop_diagnostics_uploader();
    // Success here means only that the handover worked; the launched helper carries out the update
    // itself.
    return kExitSuccess;
  }

  // 4. Run start.
  update::append_update_trace_event(
      "updater_run_start",
      {{"pid", std::to_string(request.pid)},
       {"download_url", update::strip_url_query_and_fragment(request.download_url)},
       {"fallback_download_url", update::strip_url_query_and_fragment(request.fallback_download_url)},
       {"target_dir", request.target_dir},
       {"restart_exe", request.restart_exe},
       {"require_signed_payload_binaries", request.require_signed_payload_binaries ? "1" : "0"},
       {"trace_log_path", update::update_trace_log_path()}});

  // 5. Workspace.
  context.progress = &progress;
  // The progress display is attached just before this, so each failure from here on goes through a
  // fail function that closes it.
  progress.set_phase("Preparing update...", "Creating temporary workspace.", 0);
  const std::string workspace = create_updater_workspace_dir();
  if (workspace.empty()) return fail_updater(context, "Cannot create updater temp directory.");
  // The package and the unpacked tree both live under the workspace, so the single recursive
  // removal at the end clears them together.
  const std::string package = (fs::path(workspace) / "update_package.zip").string();
  const std::string stage = (fs::path(workspace) / "stage").string();

  // 6. Download and checksum.
  const PackageDownloadOutcome download = download_verified_package(request, package, &progress.window());
  if (!download.ok) return fail_updater(context, download.failure);

  // 7. Package format.
  if (!is_zip_package_path(download.selected_url) && !has_zip_local_header_signature(package)) {
    return fail_updater(context, "Unsupported update package format. Only .zip packages are supported.");
  }

  // 8. Extraction and layout.
  progress.set_phase("Extracting update package...", "Unpacking files into a temporary staging folder.", 100);
  update::append_update_trace_event("extract_start", {{"package", package}, {"stage_dir", stage}});
  error.clear();
  if (!extract_update_zip(package, stage, error)) {
    update::append_update_trace_event("extract_fail", {{"error", error}});
    return fail_updater(context, "Cannot extract update package: " + error);
  }
  std::string payload_root;
  error.clear();
  // Sets payload_root, which the later steps use as the source of files in place of the stage
  // folder.
  if (!validate_package_layout(stage, effective_required_payload_files(request.required_payload_files),
                               payload_root, error)) {
    update::append_update_trace_event("extract_fail", {{"error", error}, {"reason", "package_layout_contract"}});
    return fail_updater(context, "Update package contract validation failed: " + error);
  }
  update::append_update_trace_event("extract_ok", {{"payload_root", payload_root}});

  // 9. Self-update copy.
  SelfUpdateCopy self;
  error.clear();
  // Done ahead of the wait and the apply, so a copy that cannot be written ends the run before
  // apply_staged_update is called.
  if (!stage_self_update_copy(payload_root, request.target_dir, self, error)) return fail_updater(context, error);

  // 10. Wait for the main program.
  progress.set_phase("Waiting for application to close...", "The updater will continue automatically.", 100);
  error.clear();
  // Kept in a local because the wait receives its address and needs it alive for the whole call.
  const WaitPump pump = progress.wait_pump();
  if (!wait_for_main_program_exit(request.pid, kMainProgramWaitMs, &error, &pump)) {
    update::append_update_trace_event("apply_wait_main_process_fail",
                                      {{"error", error}, {"pid", std::to_string(request.pid)}});
    return fail_updater(context, error);
  }

  // 11. Apply.
  progress.set_phase("Installing update...", "Replacing application files safely.", 100);
  update::append_update_trace_event("apply_start", {{"payload_root", payload_root}, {"target_dir", request.target_dir}});
  error.clear();
  ApplyCloseContext close_context{&progress.window(), false};
  const bool applied = apply_staged_update(payload_root, request.target_dir, request.pid, &close_context,
                                           request.require_signed_payload_binaries, &error);
  // Reset before the result is looked at, so the button returns to its normal state after success
  // and failure alike.
  set_force_close_button_state(&progress.window(), false);
  if (!applied) {
    // Without an applied update the staged updater has no use, and it would otherwise stay in the
    // target folder.
    remove_quietly(self.next_path);
    update::append_update_trace_event("apply_fail", {{"error", error}, {"target_dir", request.target_dir}});
    // Uses the apply variant, which reports the stage as "apply" and shows a different dialog from
    // the other steps.
    return fail_updater_at_apply(context, "Cannot apply update safely: " + error);
  }
  update::append_update_trace_event("apply_ok", {{"target_dir", request.target_dir}});

  // 12. Deferred self-replacement.
  if (!self.self_path.empty() && !self.next_path.empty()) {
    error.clear();
    if (!schedule_deferred_self_replace(self.next_path, self.self_path, &error)) {
      remove_quietly(self.next_path);
      update::append_update_trace_event("apply_fail", {{"error", error}, {"reason", "deferred_self_replace"}});
      // At this point the payload is already applied, but the run ends here and the restart below
      // is not reached.
      return fail_updater(context, "Cannot schedule updater self-update: " + error);
    }
  }

  // 13. Restart.
  progress.set_phase("Restarting application...", "Update installed. Launching ZELVO.", 100);
  // The path to start can differ from the one requested, so the traces below record both.
  const std::string restart = resolve_restart_executable(request.restart_exe, request.target_dir);
  update::append_update_trace_event("restart_start", {{"restart_exe", restart},
                                                      {"requested_restart_exe", request.restart_exe},
                                                      {"restart_args", request.restart_args}});
  error.clear();
  if (!restart_application(restart, request.restart_args, error)) {
    update::append_update_trace_event(
        "restart_fail", {{"error", error}, {"restart_exe", restart}, {"requested_restart_exe", request.restart_exe}});
    return fail_updater(context, error);
  }
  update::append_update_trace_event("restart_ok",
                                    {{"restart_exe", restart}, {"requested_restart_exe", request.restart_exe}});
  std::error_code ec;
  // The error code is ignored: a workspace that cannot be deleted does not turn a finished update
  // into a failure.
  fs::remove_all(workspace, ec);
  // 14. The window goes with `progress`.
  return kExitSuccess;
}

}  // namespace qor::updater
