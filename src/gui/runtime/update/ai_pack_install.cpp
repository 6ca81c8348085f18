/*
 * Installs the AI pack on a background task and brings the result back to the UI thread. The task
 * reads the update metadata, downloads the installer into a private folder, verifies it, runs it
 * and then checks that the model is really there; a cancel is looked at between steps and passed
 * into the long ones. Starting hands the task a cancel flag and a mutex-guarded status text.
 * Polling copies that text to the status line and collects the completion once the task has ended.
 * Only the start and the poll touch the in-flight flag and the notices, not the worker.
 */
#include "ai/background/ai_pack.h"
#include "ai/background/onnx_session_cache.h"
#include "core/logger.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update/ai_pack_download.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/update_runtime.h"
#include "platform/app_dirs.h"
#include "update/package_download.h"

#include "gui/runtime/update/ai_pack_install.h"

#include "gui/platform/platform_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

// Paths in the metadata may use either separator; "a\b" and "a/b" must compare equal and join as
// the same path.
std::string slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

std::string ai_pack_installer_path(const update::UpdateComponentInfo& component, const std::string& folder) {
  // The version comes from the metadata and ends up in a file name, so everything outside letters,
  // digits, "-", "." and "_" is replaced. "1.2/3 b" becomes "1.2_3_b", and a slash cannot add a
  // folder level.
  std::string version = component.version.empty() ? std::string("current") : component.version;
  for (char& c : version) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!keep) c = '_';
  }
  return (fs::path(folder) / (std::string("zelvo_") + kAiPackComponentId + "_" + version)).string();
}

std::optional<update::UpdateComponentFile> find_ai_pack_model_file(const update::UpdateComponentInfo& component) {
  for (const update::UpdateComponentFile& file : component.files) {
    // The first entry passing all three tests wins. Size 0 is skipped because the caller compares
    // the installed file against this size.
    if (slashes(file.path) == kAiPackModelEntryPath && file.has_safe_relative_path() && file.size_bytes != 0) {
      return file;
    }
  }
  return std::nullopt;
}

std::string download_host_label(const std::string& url) {
  std::size_t start = 0;
  if (url.size() >= 3) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) start = scheme + 3;
  }
  const std::size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  return host.empty() ? std::string("unknown-host") : host;
}

bool run_downloaded_ai_pack_installer(ProductGuiPlatformServices& platform, const std::string& installer_path,
                                      std::function<bool()> is_cancelled, const std::string& model_path,
                                      std::uint64_t expected_model_size,
                                      std::function<void(const std::string&)> on_status, std::string* error) {
  // The installer is started as a program, so it needs the execute bit; 0700 gives it to the owner
  // alone. An empty path skips this step and goes on to the platform call.
  if (!installer_path.empty() && ::chmod(installer_path.c_str(), 0700) != 0) {
    if (error != nullptr) *error = "Cannot make the AI pack installer executable: " + std::string(std::strerror(errno));
    return false;
  }
  AiPackInstallerRequest request;
  request.installer_path = installer_path;
  request.cancel_requested = std::move(is_cancelled);
  request.model_path = model_path;
  // Path and size travel as a pair: without a model path the size is 0 whatever the caller passed.
  request.expected_model_bytes = model_path.empty() ? 0 : expected_model_size;
  request.status = std::move(on_status);
  return platform.run_ai_pack_installer(request, error);
}

// ---- the install task ------------------------------------------------------------

RuntimeAiPackInstallCompletion RuntimeUpdateClient::run_background_ai_pack_install_worker(
    RuntimeAreas& areas, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<std::mutex> status_mutex, std::shared_ptr<std::string> status_text) {
  const AiPackStatusChannel channel{std::move(status_mutex), std::move(status_text)};
  // Holds its own reference to the flag, so copies handed to the download and the installer stay
  // valid. An absent flag means never cancelled.
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  RuntimeAiPackInstallCompletion completion;
  // Captures the completion by reference, so each failure carries the fields filled in up to that
  // moment.
  const auto fail = [&](std::string message) {
    return set_ai_pack_install_outcome(completion, cancel, std::move(message));
  };

  report_ai_pack_install_status(channel, "Checking AI pack metadata...");
  // The full check; its result also becomes the manager's guard.
  const update::UpdateCheckResult check = evaluate_update_guard(areas).check;
  if (cancelled()) return fail("AI pack install cancelled.");
  if (!check.check_ok) {
    return fail("AI pack metadata unavailable: " + (check.error.empty() ? std::string("update check failed") : check.error));
  }
  // Points into the check result, which is a local and must stay alive and unchanged to the end of
  // the task.
  const update::UpdateComponentInfo* component = nullptr;
  for (const auto& entry : check.components) {
    if (entry.id == kAiPackComponentId) {
      component = &entry;
      break;
    }
  }
  if (component == nullptr) {
    return fail(std::string("AI pack component is not available in update metadata: ") + kAiPackComponentId +
                ". Fallback: " + ai_pack_download_page_url());
  }

  // Gone with everything in it when the attempt ends, whichever way.
  const AiPackWorkFolder folder;
  if (folder.path().empty()) return fail("AI pack download failed: cannot create a private download folder.");
  const std::string installer = ai_pack_installer_path(*component, folder.path());
  // Set before the download so that later failures report it too. The file itself goes away with
  // the folder.
  completion.installer_path = installer;

  report_ai_pack_install_status(channel, "Downloading AI pack from " + download_host_label(component->download_url) +
                                             "...");
  update::FallbackDownloadRequest download;
  download.primary_url = component->download_url;
  download.fallback_url = component->fallback_download_url;
  download.output_path = installer;
  download.is_cancelled = cancelled;
  download.trust = &trust();
  const std::uint64_t expected_size = component->size_bytes;
  download.progress = [channel, expected_size](const std::string& role, std::uint64_t received, std::uint64_t total,
                                               std::uint64_t bps) {
    report_ai_pack_download_progress(channel, expected_size, role, received, total, bps);
  };
  update::FallbackDownloadResult fetched = update::download_with_fallback(download);
  if (!fetched.ok) {
    return fail(cancelled() ? std::string("AI pack download cancelled.") : "AI pack download failed: " + fetched.error);
  }

  std::string problem = verify_ai_pack_download(*this, installer, component->size_bytes, component->sha256, channel);
  // The downloader's own fallback covers a primary that cannot be fetched; this covers one that
  // was fetched but fails the size or digest check. It is tried once, and only if the rejected
  // file came from the primary and the mirror has a different address.
  if (!problem.empty() && !fetched.used_fallback && !component->fallback_download_url.empty() &&
      component->fallback_download_url != component->download_url) {
    std::error_code ec;
    // The rejected file is removed first because the mirror writes to the same path. A failed
    // removal is ignored, since the new file is verified again anyway.
    fs::remove(installer, ec);
    report_ai_pack_install_status(channel, "Primary AI pack validation failed; trying mirror...");
    update::FallbackDownloadRequest mirror = download;
    mirror.primary_url = component->fallback_download_url;
    // The mirror is the primary source of this second request, so the role is set by hand to make
    // the progress text say "mirror". The cleared fallback leaves a single source to try.
    mirror.primary_role = "rf_fallback";
    mirror.fallback_url.clear();
    const update::FallbackDownloadResult again = update::download_with_fallback(mirror);
    if (again.ok) {
      fetched = again;
      // Set by hand for the same reason; the completion derives its mirror flag and message from
      // it.
      fetched.used_fallback = true;
      problem = verify_ai_pack_download(*this, installer, component->size_bytes, component->sha256, channel);
    } else {
      problem += "; mirror download failed: " + again.error;
    }
  }
  // A cancel during the mirror download also ends here: the message holds the check's reason and
  // the download error, while the outcome is still marked cancelled from the flag.
  if (!problem.empty()) return fail(problem);
  if (cancelled()) return fail("AI pack install cancelled.");

  std::string model_path;
  std::uint64_t model_size = 0;
  if (const auto model = find_ai_pack_model_file(*component)) {
    const fs::path dir = platform().components_dir(kAiPackComponentId);
    if (!dir.empty()) {
      const fs::path full = dir / slashes(model->path);
      std::error_code ec;
      const bool regular = fs::is_regular_file(full, ec) && !ec;
      const std::uintmax_t size = regular ? fs::file_size(full, ec) : 0;
      // The path and size are passed on only when the model on disk is missing, not a regular
      // file, unreadable or of another size. With 1000 bytes expected and 900 found, the installer
      // run gets the path and 1000; with 1000 found it gets an empty path and 0.
      if (!regular || ec || size != model->size_bytes) {
        model_path = full.string();
        model_size = model->size_bytes;
      }
    }
  }

  report_ai_pack_install_status(channel, "Installing AI pack...");
  std::string run_error;
  const bool installed = run_downloaded_ai_pack_installer(
      platform(), installer, cancelled, model_path, model_size,
      [channel](const std::string& line) { report_ai_pack_install_status(channel, line); }, &run_error);
  if (!installed) {
    // A cancel takes precedence over the runner's error text, which may only describe the aborted
    // run.
    if (cancelled()) return fail("AI pack installer cancelled.");
    return fail(run_error.empty() ? std::string("AI pack installer failed.") : run_error);
  }

  // The runner's success is not enough: the pack counts as installed only when a fresh query finds
  // both the model and its runtime.
  const AiPackStatus status = query_ai_pack_status({});
  if (!status.installed || !status.runtime_available) {
    return fail("AI pack installer finished, but the local model was not found.");
  }
  completion.ok = true;
  // A cancel that arrives after the installer succeeded no longer changes the result.
  completion.cancelled = false;
  completion.downloaded_from_mirror = fetched.used_fallback;
  completion.download_url = fetched.selected_url;
  completion.message = fetched.used_fallback ? "AI pack installed. Downloaded from mirror." : "AI pack installed.";
  return completion;
}

qtui::CommandResult RuntimeUpdateClient::start_background_ai_pack_install_with_result(
    RuntimeAreas& areas, const qtui::UiWindowContext&) {
  UpdateRuntime& updates = areas.updates();
  if (updates.ai_pack_install_pending()) {
    // A second start while the task runs launches nothing and still answers success.
    if (!updates.ai_pack_install_finished()) {
      return succeeded(areas, "AI pack install is already running.",
                       "product_gui_runtime.background_ai_pack_install");
    }
    if (auto unseen = updates.take_finished_ai_pack_install()) {
      try {
        (void)unseen->get();  // finished but not collected: dropped unseen
      } catch (const std::exception&) {
      }
    }
  }
  // The task uses this object through a raw pointer, so it also holds a shared reference to the
  // installed update client, which then survives a change of the seam during the run. The areas
  // are captured by reference and must outlive the task.
  std::shared_ptr<UpdateClientSeam> keep = areas.seams().update_client;
  const auto launch = [this, keep, &areas](const AiPackInstallChannel& channel) {
    // The launch policy forces a separate thread. The destructor of a future from std::async waits
    // for its task, so dropping an unfinished one blocks.
    return std::async(std::launch::async, [this, keep, &areas, cancel = channel.cancel,
                                           mutex = channel.status_mutex, status = channel.status] {
      // Turning an exception into a completion here keeps the cancelled flag, which an exception
      // rethrown by the future would lose.
      try {
        return run_background_ai_pack_install_worker(areas, cancel, mutex, status);
      } catch (const std::exception& e) {
        RuntimeAiPackInstallCompletion failed;
        return set_ai_pack_install_outcome(failed, cancel, std::string("AI pack install failed: ") + e.what());
      }
    });
  };
  updates.start_ai_pack_install("Checking AI pack metadata...", launch);
  areas.runtime_state().set_ai_pack_install_inflight(true);
  areas.runtime_state().set_status_text("Checking AI pack metadata...");
  return succeeded(areas, "AI pack install started.", "product_gui_runtime.background_ai_pack_install");
}

void RuntimeUpdateClient::poll_background_ai_pack_install(RuntimeAreas& areas) {
  UpdateRuntime& updates = areas.updates();
  if (!updates.ai_pack_install_pending()) return;
  // The worker's line is copied before the result is taken, so the final text set below overwrites
  // it and stays.
  if (const std::string line = updates.ai_pack_install_status(); !line.empty()) {
    areas.runtime_state().set_status_text(line);
  }
  // Empty while the task still runs, so the poll returns without blocking in get().
  std::optional<std::future<RuntimeAiPackInstallCompletion>> finished = updates.take_finished_ai_pack_install();
  if (!finished) return;
  RuntimeAiPackInstallCompletion completion;
  try {
    completion = finished->get();
  } catch (const std::exception& e) {
    completion.message = std::string("AI pack install failed: ") + e.what();
  }
  // Cleared before the outcome is looked at, so success, failure and cancel all end the in-flight
  // state.
  areas.runtime_state().set_ai_pack_install_inflight(false);

  if (completion.ok) {
    // Sessions cached before the install must not be reused now that the model files may have
    // changed.
    clear_onnx_session_cache("AI pack installed");
    areas.runtime_state().push_message("[INFO] Background removal AI pack install complete: " + completion.message);
    areas.runtime_state().set_status_text(completion.message.empty() ? std::string("AI pack installed.")
                                                                     : completion.message);
    return;
  }
  const std::string text = completion.message.empty() ? std::string("AI pack install failed.") : completion.message;
  areas.runtime_state().push_message("[ERROR] Background removal AI pack install failed: " + text);
  areas.runtime_state().set_status_text(text);
  // Only the unsuccessful end raises a notice; a cancel takes the same path and differs in the
  // code alone.
  areas.runtime_state().post_notice(make_runtime_notice(completion.cancelled
                                                            ? "product_gui_runtime.background_ai_pack_cancelled"
                                                            : "product_gui_runtime.background_ai_pack_install_failed",
                                                        "AI Background Removal Pack", text));
}

}  // namespace qor::gui::runtime
