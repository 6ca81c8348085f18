/*
 * Owns one runtime service and passes each window call straight to it, while the areas base is
 * built from that same service. The class itself adds no state but the owning pointer.
 */
#include "support/runtime/runtime_under_test.h"

#include "gui/runtime/product_runtime_service.h"

namespace qor::test {

RuntimeUnderTest::RuntimeUnderTest() : RuntimeUnderTest(std::make_unique<gui::runtime::ProductQtRuntimeService>()) {}

// Bases are initialised before members, so `service` still holds the object when parts_of reads
// it; the move then hands over ownership and leaves the service at the same address. The pointer
// must not be null.
RuntimeUnderTest::RuntimeUnderTest(std::unique_ptr<gui::runtime::ProductQtRuntimeService> service)
    : RuntimeAreas(parts_of(*service)), service_(std::move(service)) {}

// Defined here because destroying the unique_ptr needs the complete service type, which the header
// only forward-declares.
RuntimeUnderTest::~RuntimeUnderTest() = default;

qtui::CommandAvailability RuntimeUnderTest::command_availability(const qtui::MainWindowCommandRequest& request) {
  return service_->command_availability(request);
}

qtui::CommandResult RuntimeUnderTest::execute(const qtui::MainWindowCommandRequest& request,
                                              const qtui::UiWindowContext& context) {
  return service_->execute(request, context);
}

qtui::MainWindowSnapshot RuntimeUnderTest::snapshot() { return service_->snapshot(); }

qtui::MainWindowSnapshot RuntimeUnderTest::snapshot_since(const qtui::PreparationListVersion& known) {
  return service_->snapshot_since(known);
}

qtui::UiLanguage RuntimeUnderTest::ui_language() { return service_->ui_language(); }

void RuntimeUnderTest::dispatch(const qtui::MainWindowCommandRequest& request, std::uintptr_t native_window) {
  service_->dispatch(request, native_window);
}

bool RuntimeUnderTest::output_send_in_flight() { return service_->output_send_in_flight(); }

bool RuntimeUnderTest::cancel_output_sends_for_close() { return service_->cancel_output_sends_for_close(); }

}  // namespace qor::test
