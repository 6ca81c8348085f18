// The real zelvo_updater on a private X server: its progress window while it
// waits for the main program, then its own box for the stop at the apply.

#include "support/x11_session.h"
#include "updater_flow_fixture.h"

namespace qor::test {
namespace {

using namespace updater_program;

constexpr std::uint32_t kProgramBackground = 0x1f2328;
constexpr std::uint32_t kProgramBarFill = 0x5b9ef5;

TEST_F(UpdaterFlowProgram, ProgressWindowWhileWaitingThenTheFailureBox) {
  XvfbSession x;
  const std::string package = good_package();
  serve("/pkg/zelvo.zip", package);
  // The "main program" the updater waits for.
  auto main_program = std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "300"}, EnvChanges{});
  auto updater = start_on_display(request_args(url("/pkg/zelvo.zip"), "", sha256_of(package), main_program->pid()),
                                  x.display());

  const auto window = x.wait_for_window("ZELVO Updater", 30s, *updater);
  ASSERT_TRUE(window.has_value()) << updater->err();
  EXPECT_EQ(window->width, 600);
  EXPECT_EQ(window->height, 236);
  // The wait shows a full bar; earlier phases may still be on screen.
  RgbImage shot;
  ASSERT_TRUE(wait_until(
      [&] {
        shot = x.grab(*window);
        return test::colour_fraction(shot, kProgramBarFill) > 0.1;
      },
      20s))
      << updater->err();
  save_png(shot, (private_temp_root() / "zelvo_updater_waiting.png").string());
  EXPECT_GE(colour_fraction(shot, kProgramBackground), 0.4);
  EXPECT_FALSE(events("extract_ok").empty());
  EXPECT_TRUE(events("apply_start").empty());

  main_program.reset();  // ends it
  const auto box = x.wait_for_window("ZELVO Updater", 30s, *updater, window->id);
  ASSERT_TRUE(box.has_value()) << updater->err();
  save_png(x.grab(*box), (private_temp_root() / "zelvo_updater_apply_box.png").string());
  x.send_key(*box, "Escape");
  const auto code = updater->wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2);
  // Shown on the display, so not on standard error; Cancel copies nothing.
  EXPECT_EQ(updater->err().find("Automatic update failed during apply stage."), std::string::npos) << updater->err();
  EXPECT_EQ(updater->err().find("Cannot copy download link"), std::string::npos);
  EXPECT_FALSE(events("apply_fail").empty());
}

}  // namespace
}  // namespace qor::test
