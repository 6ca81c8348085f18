// zelvo_gui asked to close (SIGTERM, as zelvo_updater and the desktop ask)
// while the update dialog of a mandatory update stands over its window. The
// program runs from a private installation whose update_trust.json names the
// loopback HTTPS update service; the service's signed answer makes the
// update mandatory, so the start-up check opens the dialog by itself.

#include "apps_gui/gui_home.h"
#include "gui_runtime/update_client_fakes.h"
#include "support/rgb_image.h"
#include "update/net/update_trust.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An installed copy of the program that trusts `service` for its updates.
fs::path install_trusting(const LoopbackUpdateService& service, const fs::path& folder) {
  const fs::path program = program_copy(folder);
  write_text(folder / "zelvo_installation.json", "{}");
  const net::UpdateTrust trust = service.trust();
  fs::copy_file(trust.tls_ca_file, folder / "update_ca.pem");
  fs::permissions(folder / "update_ca.pem", fs::perms(0644));
  const nlohmann::json file = {{"trusted_origins", trust.trusted_origins},
                               {"allowed_download_hosts", trust.allowed_download_hosts},
                               {"signing_public_key_spki_base64", trust.signing_public_key_spki_base64},
                               {"tls_ca_file", "update_ca.pem"}};
  write_text(folder / "update_trust.json", file.dump());
  fs::permissions(folder / "update_trust.json", fs::perms(0644));
  return program;
}

class GuiProgramMandatoryUpdate : public ::testing::Test {
 protected:
  // The home's folders on `base`, with no proxy between the program and the service.
  EnvChanges environment(EnvChanges base) const {
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) base.emplace_back(proxy, std::nullopt);
    return base;
  }
  fs::path latch() const { return home_.find_file("mandatory_update_latch.json"); }
  bool latched() const {
    const fs::path file = latch();
    if (file.empty()) return false;
    const nlohmann::json state = nlohmann::json::parse(read_text(file), nullptr, false);
    return state.is_object() && state.value("mandatory_latched", false);
  }
  // SIGTERM, then the end through the runtime's teardown: exit 0 within
  // 20 s, the workspace session saved, and the mandatory answer still known
  // to the next start even when its check cannot reach the service.
  void expect_sigterm_closes(ChildProcess& gui) const {
    ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
    const auto code = gui.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "still running 20 s after SIGTERM with the update dialog open";
    EXPECT_EQ(*code, 0) << gui.err();
    EXPECT_FALSE(home_.find_file("workspace_session.json").empty()) << "the runtime's teardown did not run";
    EXPECT_TRUE(latched()) << read_text(latch());
    EXPECT_EQ(service_.checks(), 1u);
  }

  const GuiHome home_;
  const LoopbackUpdateService service_;
  const fs::path program_ = install_trusting(service_, home_.root() / "install");
};

TEST_F(GuiProgramMandatoryUpdate, SigtermOverTheUpdateDialogOnAnXServerClosesTheProgramThroughItsTeardown) {
  XvfbSession x("1600x1000x24");
  ChildProcess gui({program_.string()}, environment(home_.environment_on(x)));
  ASSERT_TRUE(x.wait_for_window("ZELVO v", 60s, gui).has_value()) << "no main window; stderr: " << gui.err();
  auto dialog = x.wait_for_window("Update Status", 60s, gui);
  ASSERT_TRUE(dialog.has_value()) << "no update dialog after " << service_.checks() << " checks; stderr: " << gui.err();
  const RgbImage shot = x.grab_drawn(*dialog, 10s, gui);
  save_png(shot, (private_temp_root() / "zelvo_gui_mandatory_update_dialog.png").string());
  EXPECT_FALSE(is_single_colour(shot));
  expect_sigterm_closes(gui);
}

// Offscreen nothing shows the dialog from outside; the latch is saved just
// before the dialog opens, in the same pass of the UI thread, so a request
// after it meets the dialog or finds it on its way.
TEST_F(GuiProgramMandatoryUpdate, SigtermAfterTheMandatoryAnswerOffscreenClosesTheProgramThroughItsTeardown) {
  ChildProcess gui({program_.string()}, environment(home_.environment()));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!latched() && std::chrono::steady_clock::now() < deadline && gui.running_after(100ms)) {
  }
  ASSERT_TRUE(latched()) << "no mandatory answer within 60 s; stderr: " << gui.err();
  expect_sigterm_closes(gui);
}

}  // namespace
}  // namespace qor::test
