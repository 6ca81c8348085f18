#pragma once

// The AI-upscaled previews of the rows: the state of every row whose preview
// was ever toggled, and the one upscale task of a row. Each toggle and the
// teardown raise the row's generation, so a result of a superseded run finds
// another generation and changes nothing. A task whose preview goes off or
// whose row goes is asked to stop and keeps its slot until its result is
// taken; a state and its task follow the row when the row takes a new id.
//
// UI thread only: the workspace's owner builds it, calls it and destroys it.
// A task gets copies of what it reads and shares only its cancel flag (an
// atomic); its result comes back through the future in its slot, and a slot
// waits for its task when it goes, as the futures of std::async do.

#include "gui/runtime/workspace/workspace_task_records.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// A task's result, taken out of its slot, with the row it ran for.
struct FinishedAiUpscale {
  std::string row_id;
  RuntimeAiUpscaleCompletion completion;
};

class AiUpscalePreviews {
 public:
  // The row's state, or null when its preview was never toggled.
  const AiUpscalePreviewState* find(const std::string& row_id) const;
  const std::map<std::string, AiUpscalePreviewState>& states() const { return states_; }
  // The row's state from now on kept: off at generation 0 when it is new.
  const AiUpscalePreviewState& track(const std::string& row_id) { return states_[row_id]; }

  // The operator turns the preview off (or cancels its run): a new
  // generation, off, no file, image or message. A task that still runs is
  // asked to stop and keeps its slot; a finished one is dropped. True when a
  // run was going.
  bool turn_off(const std::string& row_id);
  // The row's preview cannot be had: the state keeps the text, nothing else changes.
  void refuse(const std::string& row_id, std::string message);
  // A run towards `cache_path` begins: a new generation, on and busy, no
  // image or message. Answers the generation its result must carry.
  std::uint64_t begin(const std::string& row_id, std::string cache_path);
  // The result of a run: the preview shows its image, or goes off with its
  // text (`failure_text` when it has none). The state as it now is, or null
  // when the result is of another generation than the row's (nothing changed).
  const AiUpscalePreviewState* finish(const std::string& row_id, RuntimeAiUpscaleCompletion completion,
                                      const char* failure_text);
  // A preview feature refused the row's file: the preview goes off with the
  // generation kept (a run still going is applied as usual) and a running
  // task is asked to stop. False when the row has no state.
  bool reset(const std::string& row_id);

  // The row's task, started for the generation in its slot.
  void start(const std::string& row_id, AiUpscalePreviewTaskSlot slot);
  // Drops the row's finished task not taken yet; false (the slot stays)
  // while it still runs.
  bool drop_finished_task(const std::string& row_id);
  // The tasks whose result has arrived, taken out in row order; a task that
  // never ran answers its slot's generation with the broken promise's text.
  std::vector<FinishedAiUpscale> take_finished();
  bool has_task(const std::string& row_id) const { return tasks_.count(row_id) != 0; }
  bool no_tasks() const { return tasks_.empty(); }
  // The row's task was asked to stop.
  bool stop_asked(const std::string& row_id) const;
  // Waits up to `limit` for the row's task; true when its result has arrived
  // (or it has no task).
  bool result_within(const std::string& row_id, std::chrono::nanoseconds limit) const;

  // The row `from` is now `to`: its state and task replace any of `to`.
  void rename_row(const std::string& from, const std::string& to);
  // The row went: its state goes; a task that still runs is asked to stop
  // and stays until its result is taken (and dropped, the row being gone).
  void drop_row(const std::string& row_id);

  // The teardown: every task is asked to stop, every preview that is on or
  // busy goes off under a new generation; waits for nothing.
  void cancel_all();
  // Drops every task, each slot waiting for its task.
  void clear_tasks() { tasks_.clear(); }
  void clear_states() { states_.clear(); }

 private:
  std::map<std::string, AiUpscalePreviewState> states_;
  std::map<std::string, AiUpscalePreviewTaskSlot> tasks_;
};

}  // namespace qor::gui::runtime
