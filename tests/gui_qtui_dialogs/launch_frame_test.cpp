// What a saved settings record refreshes in the runtime, in the order the
// previews and later commands read it.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

namespace qor::test {
namespace {

// Applies saved settings to a runtime and checks its cached copies: modes 0 and 7 both give the
// checkerboard, and the colour keeps its low 24 bits, so 0xFF123456 becomes 0x123456.
TEST_F(DialogTest, SavedSettingsReachTheRuntimesCachedCopies) {
  auto service = make_service();
  const struct {
    int mode;
    std::uint32_t colour;
    const char* background;
    std::uint32_t kept;
  } cases[] = {
      {1, 0x00123456u, "solid", 0x123456u},
      {0, 0xFF123456u, "checkerboard", 0x123456u},
      {7, 0x01ABCDEFu, "checkerboard", 0xABCDEFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RipSettings saved;
    saved.image_processing.preview_background_mode = static_cast<PreviewBackgroundMode>(c.mode);
    saved.image_processing.preview_background_color_rgb = c.colour;
    // Some cached copies are normalised: "contour" is read back as "vector" and "TCP" as "tcp".
    // The full settings record keeps "TCP" as it was saved, which the last check of the loop
    // confirms, so the two copies are not interchangeable.
    saved.default_nesting_mode = "contour";
    saved.output_target = "TCP";
    saved.display_units = "mm";
    saved.output_tcp_auto_send = false;
    apply_settings_to_preview_defaults(*service, saved);
    EXPECT_EQ(service->settings().preview_background(), c.background);
    EXPECT_EQ(service->settings().preview_background_color(), c.kept);
    EXPECT_EQ(service->settings().default_nest_mode(), "vector");
    EXPECT_EQ(service->runtime_state().output_target_text, "tcp");
    EXPECT_EQ(service->runtime_state().display_units_text, "mm");
    EXPECT_FALSE(service->runtime_state().tcp_auto_send);
    EXPECT_EQ(service->settings().rip_settings().output_target, "TCP");
  }
}

}  // namespace
}  // namespace qor::test
