/*
 * Keeps two maps by row id, one of what a preview shows and one of its task, and ties them
 * together by a generation number. A run starts with begin, whose number travels with the task
 * handed to start; take_finished later empties the arrived slots, and finish applies a completion
 * only if its number still equals the state's. Stopping is a request through the shared cancel
 * flag, so turning off, dropping or tearing down leaves a running slot in place.
 */
#include "gui/runtime/workspace/previews/ai_upscale_previews.h"

#include <exception>
#include <future>
#include <utility>

namespace qor::gui::runtime {
namespace {

bool upscale_arrived(const std::future<RuntimeAiUpscaleCompletion>& result) {
  // A slot whose future holds no task counts as arrived, so it can be erased; the zero wait only
  // polls and returns at once.
  return !result.valid() || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ask_to_stop(const AiUpscalePreviewTaskSlot& slot) {
  if (slot.cancel) slot.cancel->store(true);
}

// Leaves generation and message alone, since the callers differ: turn_off and cancel_all raise the
// generation, reset keeps it.
void switch_off(AiUpscalePreviewState& state) {
  state.enabled = false;
  state.busy = false;
  state.cache_path.clear();
  state.image = qtui::PreviewImage{};
}

}  // namespace

const AiUpscalePreviewState* AiUpscalePreviews::find(const std::string& row_id) const {
  const auto it = states_.find(row_id);
  return it == states_.end() ? nullptr : &it->second;
}

bool AiUpscalePreviews::turn_off(const std::string& row_id) {
  AiUpscalePreviewState& state = states_[row_id];
  const bool was_busy = state.busy;
  // Example: a run begun as generation 3 is turned off, the state goes to 4, and finish turns its
  // late result down.
  ++state.generation;
  switch_off(state);
  state.message.clear();
  if (const auto slot = tasks_.find(row_id); slot != tasks_.end()) {
    ask_to_stop(slot->second);
    // A running task keeps its slot; the generation drops its result.
    if (upscale_arrived(slot->second.result)) tasks_.erase(slot);
  }
  return was_busy;
}

void AiUpscalePreviews::refuse(const std::string& row_id, std::string message) {
  states_[row_id].message = std::move(message);
}

std::uint64_t AiUpscalePreviews::begin(const std::string& row_id, std::string cache_path) {
  AiUpscalePreviewState& state = states_[row_id];
  ++state.generation;
  state.enabled = true;
  state.busy = true;
  state.cache_path = std::move(cache_path);
  state.message.clear();
  state.image = qtui::PreviewImage{};
  return state.generation;
}

const AiUpscalePreviewState* AiUpscalePreviews::finish(const std::string& row_id,
                                                        RuntimeAiUpscaleCompletion completion,
                                                        const char* failure_text) {
  AiUpscalePreviewState& state = states_[row_id];
  if (completion.generation != state.generation) return nullptr;
  state.busy = false;
  state.cache_path = std::move(completion.output_path);
  if (completion.ok && qtui::preview_image_is_valid(completion.image)) {
    state.enabled = true;
    state.message.clear();
    state.image = std::move(completion.image);
  } else {
    state.enabled = false;
    // An ok completion with an invalid image also lands here; failure_text is read only when
    // message is empty and must not be null then.
    state.message = !completion.message.empty() ? std::move(completion.message) : std::string(failure_text);
    state.image = qtui::PreviewImage{};
  }
  return &state;
}

bool AiUpscalePreviews::reset(const std::string& row_id) {
  const auto state = states_.find(row_id);
  // With the generation unchanged, finish still accepts the run's result and can switch the
  // preview on again.
  if (state != states_.end()) switch_off(state->second);
  if (const auto slot = tasks_.find(row_id); slot != tasks_.end()) ask_to_stop(slot->second);
  return state != states_.end();
}

void AiUpscalePreviews::start(const std::string& row_id, AiUpscalePreviewTaskSlot slot) {
  // Replacing a slot that still runs would hold up the UI thread until its task ends; a true
  // answer from drop_finished_task beforehand rules that out.
  tasks_.insert_or_assign(row_id, std::move(slot));
}

bool AiUpscalePreviews::drop_finished_task(const std::string& row_id) {
  const auto slot = tasks_.find(row_id);
  if (slot == tasks_.end()) return true;
  if (!upscale_arrived(slot->second.result)) return false;
  tasks_.erase(slot);
  return true;
}

std::vector<FinishedAiUpscale> AiUpscalePreviews::take_finished() {
  std::vector<FinishedAiUpscale> finished;
  for (auto& [row_id, slot] : take_arrived_slots(tasks_, &AiUpscalePreviewTaskSlot::result)) {
    FinishedAiUpscale done{row_id, {}};
    try {
      done.completion = slot.result.get();
    } catch (const std::exception& error) {
      // The body never throws; a task that was never run breaks its promise.
      done.completion.generation = slot.generation;
      done.completion.message = error.what();
    }
    finished.push_back(std::move(done));
  }
  return finished;
}

bool AiUpscalePreviews::stop_asked(const std::string& row_id) const {
  const auto slot = tasks_.find(row_id);
  return slot != tasks_.end() && slot->second.cancel && slot->second.cancel->load();
}

bool AiUpscalePreviews::result_within(const std::string& row_id, std::chrono::nanoseconds limit) const {
  const auto slot = tasks_.find(row_id);
  // Waiting on a future without shared state is undefined, hence the valid check first.
  if (slot == tasks_.end() || !slot->second.result.valid()) return true;
  return slot->second.result.wait_for(limit) == std::future_status::ready;
}

void AiUpscalePreviews::rename_row(const std::string& from, const std::string& to) {
  const auto move = [&](auto& map) {
    // Taken out before the insert, so a row renamed to its own id keeps its entry.
    auto node = map.extract(from);
    if (node.empty()) return;
    map.insert_or_assign(to, std::move(node.mapped()));
  };
  move(states_);
  move(tasks_);
}

void AiUpscalePreviews::drop_row(const std::string& row_id) {
  states_.erase(row_id);
  const auto slot = tasks_.find(row_id);
  if (slot == tasks_.end()) return;
  ask_to_stop(slot->second);
  if (upscale_arrived(slot->second.result)) tasks_.erase(slot);
}

void AiUpscalePreviews::cancel_all() {
  // The flags are set before anything waits, so when clear_tasks follows, the tasks can wind down
  // side by side rather than one after another.
  for (const auto& [row_id, task] : tasks_) ask_to_stop(task);
  for (auto& [row_id, state] : states_) {
    if (!state.enabled && !state.busy) continue;
    ++state.generation;
    switch_off(state);
  }
}

}  // namespace qor::gui::runtime
