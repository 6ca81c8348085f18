#pragma once

// The main-window preview probe: real main windows over fixed snapshots,
// driven through a fixed script of snapshot changes, selections, gestures,
// menu triggers and refreshes without any user input. Every command and
// callback ends in the probe's own recorders or in a ProbeRuntimeService; the
// report records what the windows answered and its "ok" is the verdict over
// those recorded values.

#include "gui/runtime/main_window_callbacks.h"
#include "gui/runtime/main_window_snapshot.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::qtui {
class QtMainWindowPreview;
}

namespace qor::app_gui {

// A runtime service over one fixed snapshot that records what reaches it.
class ProbeRuntimeService final : public qtui::MainWindowRuntimeService {
 public:
  explicit ProbeRuntimeService(qtui::MainWindowSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

  // Every command is enabled and visible.
  qtui::CommandAvailability command_availability(const qtui::MainWindowCommandRequest& request) override;
  // Dispatches, then answers status 0.
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& context) override;
  // Counts the query; a copy of the fixed snapshot.
  qtui::MainWindowSnapshot snapshot() override;
  qtui::UiLanguage ui_language() override { return qtui::UiLanguage::english; }
  // Counts the command and keeps its name, argument count and first argument.
  void dispatch(const qtui::MainWindowCommandRequest& request, std::uintptr_t native_window) override;

  void replace_snapshot(qtui::MainWindowSnapshot snapshot) { snapshot_ = std::move(snapshot); }

  int command_count() const { return command_count_; }
  int snapshot_query_count() const { return snapshot_query_count_; }
  int last_argument_count() const { return last_argument_count_; }
  const std::string& last_command_name() const { return last_command_name_; }
  const std::string& last_first_argument() const { return last_first_argument_; }

 private:
  int command_count_ = 0;
  int snapshot_query_count_ = 0;
  int last_argument_count_ = 0;
  std::string last_command_name_;
  std::string last_first_argument_;
  qtui::MainWindowSnapshot snapshot_;
};

std::shared_ptr<ProbeRuntimeService> make_probe_runtime_service(const qtui::MainWindowSnapshot& snapshot);

// The snapshots of the script. The replacement snapshot: one file row
// "file:replacement" (selected), one running queue row, one 23 x 12 in nest
// preview sheet "Probe sheet", the caption "Snapshot refresh applied" and the
// log "Replacement log".
qtui::MainWindowSnapshot make_probe_replacement_snapshot();
// The replacement snapshot with a second file row (explicit-update and
// polling-disabled snapshots of the runtime steps).
qtui::MainWindowSnapshot make_probe_two_file_snapshot(const std::string& id, const std::string& title);
// Three file rows "file:multi-1" to "file:multi-3".
qtui::MainWindowSnapshot make_probe_multi_file_snapshot();
// The replacement snapshot with all six preview effects offered for its row.
qtui::MainWindowSnapshot make_probe_many_buttons_snapshot();
// An active job and two ready outputs for one list: "queue:middle" (order
// key 20), then "ripout:late" (30) before "ripout:early" (10).
qtui::MainWindowSnapshot make_probe_live_order_snapshot();

// The settings-menu entries in their menus, with menus wide enough for their
// longest text (compact record with its own "ok").
nlohmann::json settings_menu_long_string_layout_json(qtui::QtMainWindowPreview& window);

// The 22 menu commands the command window triggers, in order.
const std::vector<qtui::MainWindowCommand>& probe_menu_commands();

// The verdict over a recorded report: the structure verdict (recorded as "ok"
// before the script ran, passed in here) and every pass condition; members
// read with a default take it when missing.
bool main_window_preview_verdict(const nlohmann::json& report, bool structure_ok);

// The slowest timer refresh the verdict accepts: 250 ms; in a sanitizer build,
// whose refresh runs several times slower (and slower still on a loaded
// machine), eight times that.
double main_window_refresh_limit_ms();

// What a test may look at or change: the sample window when the script has
// ended, before the windows go.
struct MainWindowPreviewProbeHooks {
  std::function<void(qtui::QtMainWindowPreview& sample)> sample_window_at_end;
};

// The report text (one compact JSON line, keys sorted); never throws.
std::string ProbeQtMainWindowPreviewJson();
std::string ProbeQtMainWindowPreviewJson(const MainWindowPreviewProbeHooks& hooks);

}  // namespace qor::app_gui
