#include "gui/runtime/runtime_seams.h"

#include "gui/runtime/update/runtime_update_client.h"

#include <mutex>
#include <utility>

namespace qor::gui::runtime {
namespace {

template <typename Seam, typename Default>
void fill(std::shared_ptr<Seam>& seam) {
  if (!seam) seam = std::make_shared<Default>();
}

RuntimeSeams completed(RuntimeSeams seams) {
  fill<WorkspaceSeam, DefaultWorkspaceSeam>(seams.workspace);
  fill<RipJobsSeam, DefaultRipJobsSeam>(seams.rip_jobs);
  fill<HotFolderSeam, DefaultHotFolderSeam>(seams.hotfolder);
  fill<UpdateClientSeam, RuntimeUpdateClient>(seams.update_client);
  fill<SettingsDialogsSeam, DefaultSettingsDialogsSeam>(seams.settings_dialogs);
  fill<LinearizationUiSeam, DefaultLinearizationUiSeam>(seams.linearization_ui);
  fill<LinearizationWizardSeam, DefaultLinearizationWizardSeam>(seams.linearization_wizard);
  fill<DiagnosticsLink, DefaultDiagnosticsLink>(seams.diagnostics);
  seams.tcp_delivery = std::make_shared<const TcpDeliveryOperations>(
      completed_tcp_delivery_operations(seams.tcp_delivery ? *seams.tcp_delivery : TcpDeliveryOperations{}));
  return seams;
}

struct InstalledSeams {
  std::mutex mutex;
  RuntimeSeams seams = completed({});
};

InstalledSeams& installed() {
  static InstalledSeams instance;
  return instance;
}

}  // namespace

RuntimeSeams default_runtime_seams() { return completed({}); }

RuntimeSeams runtime_seams() {
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  return slot.seams;
}

void install_runtime_seams(RuntimeSeams seams) {
  RuntimeSeams next = completed(std::move(seams));
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  std::swap(slot.seams, next);
}

void reset_runtime_seams() { install_runtime_seams({}); }

}  // namespace qor::gui::runtime
