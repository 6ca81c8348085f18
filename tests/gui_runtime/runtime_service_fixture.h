#pragma once

// A runtime service built in an empty configuration folder of its own, with
// the not-installed list and the installed seams reset around each test; a
// case may put a stand-in in place of the workspace's transparency effect or
// nest builds to make them fail, hold or answer as it needs. The update client is the one the
// program installs, its checks pointed at a loopback port that refuses every
// connection: no test here reaches an update service by accident, and every
// answer is the real client's for an unreachable service.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/uninstalled_seam.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "support/https_server.h"
#include "support/preview_fixtures.h"
#include "support/runtime/runtime_under_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// A preparation row with its id, kind, parent and title; the rest at defaults.
inline qtui::PreparationRow preparation_row(std::string id, std::string kind, std::string parent = {},
                                            std::string title = {}) {
  qtui::PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  r.title = std::move(title);
  return r;
}

// An output record of these print files, of the kind and under the group
// given; the rest at defaults.
inline gui::runtime::RuntimeRipOutputRecord output_record(std::vector<std::string> paths, std::string kind = {},
                                                          std::string parent = {}) {
  gui::runtime::RuntimeRipOutputRecord record;
  record.output_paths = std::move(paths);
  record.record_kind = std::move(kind);
  record.record_parent_id = std::move(parent);
  return record;
}

// The row's AI-upscaled preview as a finished run towards `output` leaves it:
// on, not busy, showing `image`, at the generation the run began with.
inline void show_ai_upscaled(gui::runtime::WorkspacePreviews& previews, const std::string& row_id, std::string output,
                             qtui::PreviewImage image = solid_preview_image(2, 2, 0xFF000000u)) {
  gui::runtime::AiUpscalePreviews& upscales = previews.ai_upscales();
  gui::runtime::RuntimeAiUpscaleCompletion done;
  done.generation = upscales.begin(row_id, output);
  done.ok = true;
  done.output_path = std::move(output);
  done.image = std::move(image);
  upscales.finish(row_id, std::move(done), "");
}

// What the file-preview queue holds for each row, queued or running: "m" for
// a metadata request, "t" for a thumbnail request.
inline std::map<std::string, std::string> file_preview_requests(const gui::runtime::RuntimeAreas& areas) {
  std::map<std::string, std::string> out;
  for (const auto& [id, slot] : areas.workspace().file_previews().running()) out[id] = slot.is_thumbnail ? "t" : "m";
  for (const auto& request : areas.workspace().file_previews().queue()) out[request.row_id] = request.is_thumbnail ? "t" : "m";
  return out;
}

// Records the row as imported from the hot folder with `source` as its
// source, as the hot-folder import leaves it in the row's file metadata.
inline void mark_hotfolder_source(gui::runtime::RuntimeAreas& areas, const std::string& row_id,
                                  SourceIdentitySnapshot source) {
  source.source_backed = true;
  gui::runtime::RuntimeFilePreviewMeta& meta = areas.row_stores().edit_file_meta(row_id);
  meta.hotfolder_source = true;
  meta.identity = std::move(source);
}

// A preview title no rebuild leaves behind: every rebuild of the preview from
// the selection rewrites the title, so after marking the preview stale the
// title tells whether one ran since.
inline const std::string kStalePreviewTitle = "(stale preview)";
inline void mark_preview_stale(gui::runtime::RuntimeAreas& areas) {
  areas.workspace().set_title(kStalePreviewTitle);
}
inline bool preview_rebuilt(const gui::runtime::RuntimeAreas& areas) {
  return areas.workspace().title() != kStalePreviewTitle;
}

class RuntimeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_home_ = make_temp_dir("runtime_config");
    env_.set("ZELVO_CONFIG_HOME", config_home_.string());
    gui::runtime::reset_runtime_seams();
    install();
    gui::runtime::reset_rip_job_runners();
    gui::runtime::reset_not_installed_operations();
  }
  void TearDown() override {
    gui::runtime::reset_runtime_seams();
    gui::runtime::reset_rip_job_runners();
    gui::runtime::reset_not_installed_operations();
  }

  // Installs the unreachable update client, the default seams elsewhere.
  void install() {
    gui::runtime::RuntimeSeams seams;
    seams.update_client = std::make_shared<gui::runtime::RuntimeUpdateClient>(unreachable_update_client());
    gui::runtime::install_runtime_seams(std::move(seams));
  }

  // The program's update client with the trust record it ships, but its only
  // origin a refusing loopback port; no latch file is shared between tests.
  gui::runtime::RuntimeUpdateClientOptions unreachable_update_client() const {
    gui::runtime::RuntimeUpdateClientOptions options;
    net::UpdateTrust trust = net::builtin_update_trust();
    trust.trusted_origins = {"https://127.0.0.1:" + std::to_string(refused_update_port_.port())};
    options.trust = std::move(trust);
    return options;
  }

  RefusedPort refused_update_port_;

  std::filesystem::path config_home_;
  ScopedEnv env_;
};

}  // namespace qor::test
