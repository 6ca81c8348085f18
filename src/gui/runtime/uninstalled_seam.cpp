/*
 * Turns a call on an empty seam into a uniform refusal. Both answer forms record the operation
 * first and then build their reply from the same message, so the log line, the command result and
 * the error text agree. The record is one process-wide list, and its mutex is held for each read,
 * append and clear.
 */
#include "gui/runtime/uninstalled_seam.h"

#include "core/logger.h"

#include <algorithm>
#include <mutex>

namespace qor::gui::runtime {

namespace {

struct UninstalledRegistry {
  std::mutex mutex;
  std::vector<std::string> operations;
};

UninstalledRegistry& uninstalled_registry() {
  static UninstalledRegistry instance;
  return instance;
}

}  // namespace

std::string_view seam_library_name(SeamLibrary library) {
  switch (library) {
    case SeamLibrary::update_client:
      return "update client";
    case SeamLibrary::settings_dialogs:
      return "settings dialogs";
    case SeamLibrary::linearization_ui:
      return "linearization UI";
    case SeamLibrary::diagnostics:
      return "diagnostics";
  }
  return "unknown";
}

std::string not_installed_message(SeamLibrary library, std::string_view operation) {
  std::string message(operation);
  message += ": the ";
  message += seam_library_name(library);
  message += " library was not installed by the program.";
  return message;
}

void note_not_installed(SeamLibrary library, std::string_view operation) {
  auto& r = uninstalled_registry();
  {
    std::lock_guard lock(r.mutex);
    // Only the operation name is compared. The same name reached through a second library is
    // therefore neither listed nor warned about again.
    if (std::find(r.operations.begin(), r.operations.end(), operation) != r.operations.end()) return;
    r.operations.emplace_back(operation);
  }
  // The inner block has already released the mutex, so other threads need not wait for the log
  // write. Of two threads racing on one name, only the one that appended it gets here.
  Logger::warn("ProductGuiRuntime: ", not_installed_message(library, operation));
}

qtui::CommandResult not_installed_result(SeamLibrary library, std::string_view operation) {
  note_not_installed(library, operation);
  return qtui::make_unhandled_command_result(not_installed_message(library, operation),
                                             "product_gui_runtime.library_not_installed");
}

bool not_installed_failure(SeamLibrary library, std::string_view operation, std::string* error) {
  note_not_installed(library, operation);
  if (error != nullptr) *error = not_installed_message(library, operation);
  return false;
}

std::vector<std::string> not_installed_operations() {
  auto& r = uninstalled_registry();
  std::lock_guard lock(r.mutex);
  return r.operations;
}

void reset_not_installed_operations() {
  auto& r = uninstalled_registry();
  std::lock_guard lock(r.mutex);
  r.operations.clear();
}

}  // namespace qor::gui::runtime
