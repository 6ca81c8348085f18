/*
 * Answers calls to operations this build lacks with one fixed sentence, handed out as a command
 * result or as false plus an error text. Both forms first note the name in a process-wide,
 * mutex-guarded list that can be copied out or cleared.
 */
#include "gui/runtime/not_built.h"

#include "core/logger.h"

#include <algorithm>
#include <mutex>

namespace qor::gui::runtime {

namespace {

struct NotBuiltRegistry {
  std::mutex mutex;
  std::vector<std::string> operations;
};

NotBuiltRegistry& registry() {
  static NotBuiltRegistry instance;
  return instance;
}

}  // namespace

std::string not_built_message(std::string_view operation) {
  std::string message(operation);
  message += " is not available in this build yet.";
  return message;
}

void note_not_built(std::string_view operation) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    // Returning here also skips the warning below, so an operation is logged once until the list
    // is reset.
    if (std::find(r.operations.begin(), r.operations.end(), operation) != r.operations.end()) return;
    r.operations.emplace_back(operation);
  }
  Logger::warn("ProductGuiRuntime: ", not_built_message(operation));
}

qtui::CommandResult not_built_result(std::string_view operation) {
  note_not_built(operation);
  return qtui::make_unhandled_command_result(not_built_message(operation), "product_gui_runtime.not_built");
}

bool not_built_failure(std::string_view operation, std::string* error) {
  note_not_built(operation);
  if (error != nullptr) *error = not_built_message(operation);
  return false;
}

std::vector<std::string> not_built_operations() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The copy is made while the lock is held, so the caller's list stays unaffected by later notes.
  return r.operations;
}

void reset_not_built_operations() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.operations.clear();
}

}  // namespace qor::gui::runtime
