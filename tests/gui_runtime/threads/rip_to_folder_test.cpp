// Designs ripped to print files beside them, with every real part: import,
// "Send to RIP", the pre-RIP guard, the RIP queue and worker with the engine.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "rip_road.h"
#include "runtime_service_fixture.h"

#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

class RipToFolderTest : public RuntimeServiceTest {};

// Imports one design, rips it and waits until the job is done.
void rip_design_to_its_folder(RuntimeUnderTest& service, const fs::path& design) {
  ASSERT_NO_FATAL_FAILURE(import_and_rip_one_design(service, design));
  EXPECT_EQ(service.runtime_state().status_text().rfind("RIP completed", 0), 0u) << service.runtime_state().status_text();
}

// "logo_S1.prt" is the print file of the design logo_S1.png and, by its
// name, sheet 1 of output "logo": ripping logo.png beside it leaves it be.
TEST_F(RipToFolderTest, RippingADesignKeepsThePrintFileOfADesignNamedLikeItsSheet) {
  const fs::path designs = make_temp_dir("designs");
  write_design(designs / "logo_S1.png", 200, 40, 90, 150);
  write_design(designs / "logo.png", 30, 160, 90, 150);
  RuntimeUnderTest service;
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.sheet_width_in = 1.0f;  // small print files
  });

  rip_design_to_its_folder(service, designs / "logo_S1.png");
  const std::string first = read_text(designs / "logo_S1.prt");
  ASSERT_FALSE(first.empty());

  rip_design_to_its_folder(service, designs / "logo.png");
  EXPECT_FALSE(read_text(designs / "logo.prt").empty());
  ASSERT_TRUE(fs::exists(designs / "logo_S1.prt"));
  EXPECT_TRUE(read_text(designs / "logo_S1.prt") == first) << "the print file of logo_S1.png was changed";
}

}  // namespace
}  // namespace qor::test
