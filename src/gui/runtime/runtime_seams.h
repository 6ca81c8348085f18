#pragma once

// The one process-wide record of seams through which the runtime service
// reaches the libraries above it (updates, the settings dialogs' door,
// linearization UI, diagnostics); each starts as its default. The service
// copies the record when it is built, so a later change reaches only the next
// service. The printer delivery belongs to the RIP jobs, which fill the
// operations a record left empty when the service takes its copy.
// Libraries above the runtime install their parts at start-up; tests install
// fakes and reset afterwards.

#include "gui/runtime/diagnostics_link.h"
#include "gui/runtime/linearization_ui_seam.h"
#include "gui/runtime/linearization_wizard_seam.h"
#include "gui/runtime/update_client_seam.h"

#include <memory>

namespace qor::gui::runtime {

// Its header carries every dialog's request and answer; the record needs
// only the name.
class SettingsDialogDoor;
// The printer send's operations (rip_jobs/tcp_send/tcp_delivery_seam.h).
struct TcpDeliveryOperations;

struct RuntimeSeams {
  std::shared_ptr<UpdateClientSeam> update_client;
  std::shared_ptr<SettingsDialogDoor> settings_dialog_door;
  std::shared_ptr<LinearizationUiSeam> linearization_ui;
  std::shared_ptr<LinearizationWizardSeam> linearization_wizard;
  std::shared_ptr<DiagnosticsLink> diagnostics;
  // Null or with operations left empty: the service's copy has the RIP
  // jobs' defaults in their place (tcp_delivery_seam.h).
  std::shared_ptr<const TcpDeliveryOperations> tcp_delivery;
};

// Makes the update seam a member left empty gets. The update client is a
// library above the runtime (zelvo_gui_runtime_update), so the program and
// the test mains install it at start; without a factory an empty member gets
// DefaultUpdateClientSeam. Installing one also replaces the update seam of an
// installed record that was filled by default. Null removes the factory.
using UpdateClientFactory = std::shared_ptr<UpdateClientSeam> (*)();
void set_default_update_client_factory(UpdateClientFactory factory);

// Every member but the delivery set, to the default seam of its subsystem.
RuntimeSeams default_runtime_seams();

// A copy of the installed record; safe from any thread.
RuntimeSeams runtime_seams();

// Replaces the installed record; a member left empty gets its default seam
// (the delivery its defaults when a service is built).
void install_runtime_seams(RuntimeSeams seams);

// Back to default_runtime_seams().
void reset_runtime_seams();

}  // namespace qor::gui::runtime
