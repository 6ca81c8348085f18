#pragma once

// The hot-folder dialog cases: a parked watching service that shows whether
// the runtime was synced, and fake dialog operations that keep a small
// service state.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"
#include "support/runtime/runtime_under_test.h"

#include "hotfolder/hotfolder_dialog_ops.h"
#include "hotfolder/hotfolder_service.h"

#include <memory>
#include <string>
#include <vector>

namespace qor::test {

// Puts a stopped watching service in place: the runtime's next sync either
// starts it again (hot folders on) or removes it (off), so the service left
// behind tells whether a dialog synced the runtime.
inline void park_hotfolder_service(gui::runtime::RuntimeAreas& areas) {
  if (areas.hotfolder().service()) {
    areas.hotfolder().service()->stop();
  } else {
    areas.hotfolder().install_service(
        make_hotfolder_service(areas.settings().hotfolder_settings(), HotFolderProcessedJournal{}, {}, {}, {}, {}));
  }
}
inline bool hotfolder_service_synced(const gui::runtime::RuntimeAreas& areas) {
  return !areas.hotfolder().service() || areas.hotfolder().service()->status().running;
}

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
    o.release_held_sources = [this](std::string*) {
      calls.emplace_back("release_held");
      diagnostics.held_source_count = 0;
      diagnostics.held_journal_copy.clear();
      return true;
    };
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
    qtui::install_settings_dialogs();
  }
};

}  // namespace qor::test
