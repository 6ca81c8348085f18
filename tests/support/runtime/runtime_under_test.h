#pragma once

// The program's runtime service, built for a test: its areas and the
// window's interface, without the test parsing the service's header (and so
// every area's). A case includes the headers of the areas it asks.

#include "gui/runtime/main_window_callbacks.h"
#include "gui/runtime/runtime_areas.h"

#include <cstdint>
#include <memory>

namespace qor::gui::runtime {
class ProductQtRuntimeService;
}

namespace qor::test {

class RuntimeUnderTest final : public qtui::MainWindowRuntimeService, public gui::runtime::RuntimeAreas {
 public:
  // Builds the service as the program does: loads the settings and saved
  // state of ZELVO_CONFIG_HOME; a throw from the service propagates.
  RuntimeUnderTest();
  // The service's teardown: stops, saves and waits.
  ~RuntimeUnderTest() override;

  qtui::CommandAvailability command_availability(const qtui::MainWindowCommandRequest& request) override;
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& context) override;
  qtui::MainWindowSnapshot snapshot() override;
  qtui::MainWindowSnapshot snapshot_since(const qtui::PreparationListVersion& known) override;
  qtui::UiLanguage ui_language() override;
  void dispatch(const qtui::MainWindowCommandRequest& request, std::uintptr_t native_window) override;
  bool output_send_in_flight() override;
  bool cancel_output_sends_for_close() override;

  // The service itself, for the code that takes it whole.
  gui::runtime::ProductQtRuntimeService& service() { return *service_; }

 private:
  explicit RuntimeUnderTest(std::unique_ptr<gui::runtime::ProductQtRuntimeService> service);
  std::unique_ptr<gui::runtime::ProductQtRuntimeService> service_;
};

}  // namespace qor::test
