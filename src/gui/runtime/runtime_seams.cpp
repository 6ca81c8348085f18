/*
 * Holds the process-wide seam record behind a mutex and hands out copies of it. Whatever is
 * installed passes through `completed` first, so apart from the delivery a stored record has no
 * empty member. The flag beside the record remembers whether its update seam was a default, which
 * decides if a factory set later may replace it.
 */
#include "gui/runtime/runtime_seams.h"

#include "gui/runtime/settings_dialog_door.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace qor::gui::runtime {
namespace {

template <typename Seam, typename Default>
void fill(std::shared_ptr<Seam>& seam) {
  if (!seam) seam = std::make_shared<Default>();
}

std::atomic<UpdateClientFactory> update_client_factory{nullptr};

std::shared_ptr<UpdateClientSeam> default_update_client() {
  // Both a missing factory and a factory that returns null end in `DefaultUpdateClientSeam`.
  const UpdateClientFactory factory = update_client_factory.load();
  std::shared_ptr<UpdateClientSeam> seam = factory ? factory() : nullptr;
  return seam ? seam : std::make_shared<DefaultUpdateClientSeam>();
}

RuntimeSeams completed(RuntimeSeams seams) {
  if (!seams.update_client) seams.update_client = default_update_client();
  fill<SettingsDialogDoor, DefaultSettingsDialogDoor>(seams.settings_dialog_door);
  fill<LinearizationUiSeam, DefaultLinearizationUiSeam>(seams.linearization_ui);
  fill<LinearizationWizardSeam, DefaultLinearizationWizardSeam>(seams.linearization_wizard);
  fill<DiagnosticsLink, DefaultDiagnosticsLink>(seams.diagnostics);
  return seams;
}

struct InstalledSeams {
  std::mutex mutex;
  RuntimeSeams seams = completed({});
  // The update seam came from the default (the member was left empty).
  bool update_client_defaulted = true;
};

InstalledSeams& installed() {
  static InstalledSeams instance;
  return instance;
}

}  // namespace

void set_default_update_client_factory(UpdateClientFactory factory) {
  update_client_factory.store(factory);
  // The seam is made before the lock is taken, so the factory does not run under the mutex. After
  // the swap `next` holds the old seam, and being declared before the lock it is released after
  // the unlock.
  std::shared_ptr<UpdateClientSeam> next = default_update_client();
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  if (slot.update_client_defaulted) std::swap(slot.seams.update_client, next);
}

RuntimeSeams default_runtime_seams() { return completed({}); }

RuntimeSeams runtime_seams() {
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  return slot.seams;
}

void install_runtime_seams(RuntimeSeams seams) {
  // Must be read before `completed` fills the empty member, or a default could no longer be told
  // from a seam the caller gave.
  const bool defaulted = !seams.update_client;
  RuntimeSeams next = completed(std::move(seams));
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  std::swap(slot.seams, next);
  slot.update_client_defaulted = defaulted;
}

void reset_runtime_seams() { install_runtime_seams({}); }

}  // namespace qor::gui::runtime
