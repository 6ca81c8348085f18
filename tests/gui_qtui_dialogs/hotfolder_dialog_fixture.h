#pragma once

// The hot-folder dialog cases: a hot-folder seam that counts the service
// restarts, and fake dialog operations that keep a small service state.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_seam.h"
#include "hotfolder/hotfolder_dialog_ops.h"

#include <memory>
#include <string>
#include <vector>

namespace qor::test {

class CountingHotFolderSeam : public gui::runtime::DefaultHotFolderSeam {
 public:
  void sync_hotfolder_service_runtime(gui::runtime::ProductQtRuntimeService& service) override {
    ++syncs;
    synced_with.push_back(service.hotfolder_settings);
  }
  int syncs = 0;
  std::vector<HotFolderSettings> synced_with;
};

// A service that is running or paused; every operation is recorded by name.
struct FakeHotFolderService {
  HotFolderDialogDiagnostics diagnostics;
  std::vector<std::string> calls;
  int diagnostics_reads = 0;

  HotFolderDialogOps ops() {
    HotFolderDialogOps o;
    o.diagnostics = [this] {
      ++diagnostics_reads;
      return diagnostics;
    };
    const auto record = [this](const char* name, bool answer, std::string error = {}) {
      return [this, name, answer, error](std::string* out) {
        calls.emplace_back(name);
        if (!answer && out != nullptr) *out = error;
        return answer;
      };
    };
    o.pause_service = [this](std::string*) {
      calls.emplace_back("pause");
      diagnostics.paused = true;
      return true;
    };
    o.resume_service = [this](std::string*) {
      calls.emplace_back("resume");
      diagnostics.paused = false;
      return true;
    };
    o.scan_now = record("scan", true);
    o.reset_counters = record("reset_counters", false, "Counter store is locked.");
    o.reset_perf = record("reset_perf", false);
    o.clear_history = [this](std::string*) {
      calls.emplace_back("clear_history");
      diagnostics.recent_events_text = "No Hot Folder events yet.";
      return true;
    };
    return o;
  }
};

class HotFolderDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    seam_ = std::make_shared<CountingHotFolderSeam>();
    install({}, seam_);
    qtui::install_settings_dialogs();
  }
  std::shared_ptr<CountingHotFolderSeam> seam_;
};

}  // namespace qor::test
