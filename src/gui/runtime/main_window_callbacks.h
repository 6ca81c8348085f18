#pragma once

// What the main window sees of the runtime: the dispatcher and runtime-service
// interfaces, and the callback bundle with the runtime reference, fourteen
// slots for the gestures that are not plain commands, the report of the rows
// in view, the word that the window is closing and the commands run once at
// start. The bundle is moved, never copied; a moved-from bundle is empty.
// Native window handles are the same pointer-sized integers as in
// UiWindowContext. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/text/ui_language.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qor::qtui {

class MainWindowCommandDispatcher {
 public:
  virtual ~MainWindowCommandDispatcher() = default;
  virtual CommandAvailability command_availability(const MainWindowCommandRequest& request) = 0;
  virtual CommandResult execute(const MainWindowCommandRequest& request, const UiWindowContext& context) = 0;
};

class MainWindowRuntimeService : public MainWindowCommandDispatcher {
 public:
  virtual MainWindowSnapshot snapshot() = 0;
  // The snapshot for a window that shows `known` of the preparation list: it
  // may carry only the rows changed since then. This one carries them all.
  virtual MainWindowSnapshot snapshot_since(const PreparationListVersion& known) {
    (void)known;
    return snapshot();
  }
  virtual UiLanguage ui_language() = 0;
  // Runs the request for the window and drops the result: what it reports
  // reaches the operator through the runtime state and the next snapshot.
  virtual void dispatch(const MainWindowCommandRequest& request, std::uintptr_t native_window) = 0;

  // The printer sends at a close. In flight: a send runs or waits in the
  // queue; a send that has ended is applied first. Never blocks.
  virtual bool output_send_in_flight() { return false; }
  // Cancels the running send and the waiting ones for a close: their
  // outputs stay in the list, ready for a resend. True when this call
  // cancelled something; a second call cancels only what came since.
  virtual bool cancel_output_sends_for_close() { return false; }
};

struct MainWindowCallbacks {
  using RowIds = std::vector<std::string>;

  std::shared_ptr<MainWindowRuntimeService> runtime;
  bool auto_refresh = true;
  std::function<MainWindowSnapshot()> snapshot;                                                       // 0
  std::function<UiLanguage()> ui_language;                                                            // 1
  std::function<void(MainWindowCommand, std::uintptr_t)> execute_command;                             // 2
  std::function<CommandResult(RowIds paths, std::uintptr_t)> import_paths;                            // 3
  std::function<void(std::string row_id, RowIds selected, int x, int y, std::uintptr_t)> context_menu;  // 4
  std::function<void(RowIds, std::uintptr_t)> selection_changed;                                      // 5
  std::function<void(RowIds, std::uintptr_t)> rip_selection;                                          // 6
  std::function<void(RowIds, std::uintptr_t)> queue_selection_changed;                                // 7
  std::function<void(RowIds output_ids, std::uintptr_t)> send_to_printer;                             // 8
  std::function<void()> reserved;  // 9: nothing binds or calls it
  std::function<void(RowIds, std::string action, std::uintptr_t)> queue_action;                       // 10
  std::function<void(RowIds, std::string setup, std::uintptr_t)> preparation_setup;                   // 11
  std::function<void(std::string row_id, std::string command_id, std::uintptr_t)> row_command;        // 12
  std::function<void(std::string mode, std::uint32_t rgb, std::uintptr_t)> preview_background;        // 13
  // The preparation rows the list shows now, without a thumbnail: reported
  // as they come into view, so that a long list decodes only what is seen.
  std::function<void(RowIds)> rows_in_view;
  // The window's close is decided: the window goes now, and the program ends
  // once the teardown is done. Called once, on the UI thread.
  std::function<void()> closing;
  std::vector<MainWindowCommandRequest> startup_requests;

  MainWindowCallbacks() = default;
  MainWindowCallbacks(const MainWindowCallbacks&) = delete;
  MainWindowCallbacks& operator=(const MainWindowCallbacks&) = delete;
  MainWindowCallbacks(MainWindowCallbacks&& other) noexcept;
  MainWindowCallbacks& operator=(MainWindowCallbacks&& other) noexcept;
};

// The rows the snapshot shows, in order: without rows being ripped (or nest
// files of a nest being ripped), and without nest files whose parent is
// missing, not a nest, collapsed or being ripped.
std::vector<PreparationRow> visible_preparation_rows(const std::vector<PreparationRow>& rows,
                                                     const std::set<std::string>& ripping_row_ids);

}  // namespace qor::qtui
