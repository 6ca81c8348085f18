#pragma once

// The hot-folder runtime under test: the real runtime built over a private
// configuration folder with the hot-folder settings saved there first, small
// PNG designs, ready-file records made from real files, the RIP queue's
// stand-in runners, and the snapshot poll run until a condition holds.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "rip_jobs_fixture.h"

#include "hotfolder/hotfolder_settings.h"
#include "imaging/png/png_io.h"
#include "imaging/source_identity.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

// A small opaque design at 300 dpi whose pixels follow from its path, so two
// designs are never the same content (a moved file is the same source when
// its content says so).
inline void write_design_png(const std::string& path, std::uint32_t side = 30) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 255);
  std::size_t seed = std::hash<std::string>{}(path);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    rgba[i] = static_cast<std::uint8_t>(seed >> 56);
  }
  std::string error;
  if (!write_png_file(path, side, side, 300.0f, rgba, &error)) throw std::runtime_error(error);
}

// A ready file as the scan hands it over, from the file as it is now.
inline HotFolderReadyFile ready_file_for(const std::string& path, std::int32_t kind = kHotFolderSourceImage) {
  HotFolderReadyFile file;
  file.kind = kind;
  file.path = path;
  file.normalized_path = lexically_normal_utf8(path);
  const SourceIdentityProbe probe = probe_source_identity(path);
  file.size_bytes = probe.size_bytes;
  file.last_write_unix_seconds = probe.last_write_unix_seconds;
  file.fingerprint = make_source_version_key(file.normalized_path, probe.size_bytes, probe.last_write_unix_seconds,
                                             probe.content_signature);
  file.content_signature = probe.content_signature;
  return file;
}

class HotFolderRuntimeTest : public RipJobsTest {
 protected:
  void SetUp() override {
    RipJobsTest::SetUp();
    // The real hot-folder runtime, not the recording seam of the RIP tests.
    rt::RuntimeSeams seams;
    seams.update_client = update;
    rt::install_runtime_seams(std::move(seams));
    watched_ = make_temp_dir("watched");
    settings.enabled = false;
    settings.folder_path = watched_.string();
    settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
    settings.scan_interval_seconds = 1;
    settings.settle_seconds = 1;
  }
  void TearDown() override {
    service.reset();
    RipJobsTest::TearDown();
  }

  // Saves the settings where the runtime loads them, then builds it.
  void start_runtime() {
    if (!save_hotfolder_settings(settings)) throw std::runtime_error("cannot save hotfolder_settings.json");
    service = std::make_unique<RuntimeUnderTest>();
  }
  std::string watched(const std::string& name) const { return (watched_ / name).string(); }

  void deliver(const HotFolderReadyFile& file) {
    service->hotfolder().post_ready_file(file);
  }
  // A design written into the watched folder and handed over as the scan
  // hands it; its path.
  std::string deliver_design(const std::string& name) {
    const std::string path = watched(name);
    write_design_png(path);
    deliver(ready_file_for(path));
    return path;
  }
  void deliver_missing(const HotFolderMissingSource& missing) {
    service->hotfolder().post_missing_source(missing);
  }

  // The snapshot poll, as the window's refresh runs it, until `done` holds
  // (at most 10 s); between polls it waits a little on a running task.
  template <typename Done>
  bool poll_until(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      (void)service->snapshot();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      const auto step = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      if (!service->workspace().file_previews().running().empty()) {
        service->workspace().file_previews().wait_for_first(step);
      } else if (!service->rip_jobs().running().empty()) {
        const auto& job = service->rip_jobs().running().begin()->second;
        if (job.result.valid()) (void)job.result.wait_until(step);
      } else if (service->rip_jobs().guard_held()) {
        (void)service->rip_jobs().wait_for_guard(step);
      } else if (service->hotfolder().archive_extractions() != 0) {
        service->hotfolder().wait_for_archive_extraction(step);
      } else {
        std::unique_lock lock(script->mutex);
        (void)script->changed.wait_until(lock, step);
      }
    }
  }

  // The snapshot poll with a scan of the running service asked for on every
  // round, until `done` holds.
  template <typename Done>
  bool scan_until(Done done) {
    return poll_until([&] {
      service->hotfolder().service()->request_scan_now();
      return done();
    });
  }

  std::vector<std::string> messages() const { return service->runtime_state().messages(); }
  bool has_message(const std::string& text) const {
    const auto all = messages();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::size_t count_messages(const std::string& text) const {
    const auto all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  std::size_t index_of(const std::string& text) const {
    const auto all = messages();
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), text) - all.begin());
  }
  std::size_t rows_of_kind(const std::string& kind) const {
    const auto& rows = service->preparation().rows();
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const qtui::PreparationRow& r) { return r.kind == kind; }));
  }
  // Print files the finished hot-folder jobs produced.
  std::size_t outputs() const { return service->hotfolder().store().recent_resolved_outputs.size(); }
  bool idle() const {
    return service->rip_jobs().idle() && !service->rip_jobs().guard_held();
  }

  HotFolderSettings settings;
  std::unique_ptr<RuntimeUnderTest> service;
  std::filesystem::path watched_;
};

}  // namespace qor::test
