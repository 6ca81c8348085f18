// zelvo_gui asked to close (SIGTERM, as zelvo_updater and the desktop ask)
// while the update dialog of a mandatory update stands over its window. The
// program runs from a private installation whose update_trust.json names the
// loopback HTTPS update service; the service's signed answer makes the
// update mandatory, so the start-up check opens the dialog by itself.

// The engine's headers (in the fakes) before any Qt one.
#include "gui_runtime/update_client_fakes.h"

#include "apps_gui/gui_home.h"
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

TEST(GuiProgramMandatoryUpdate, SigtermOverTheUpdateDialogClosesTheProgramThroughItsTeardown) {
  const GuiHome home;
  const LoopbackUpdateService service;
  const fs::path program = install_trusting(service, home.root() / "install");
  XvfbSession x("1600x1000x24");
  EnvChanges env = home.environment_on(x);
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env.emplace_back(proxy, std::nullopt);
  ChildProcess gui({program.string()}, env);

  ASSERT_TRUE(x.wait_for_window("ZELVO v", 60s, gui).has_value()) << "no main window; stderr: " << gui.err();
  const auto dialog = x.wait_for_window("Update Status", 60s, gui);
  ASSERT_TRUE(dialog.has_value()) << "no update dialog after " << service.checks() << " checks; stderr: " << gui.err();
  const RgbImage shot = x.grab_drawn(*dialog, 10s, gui);
  save_png(shot, (private_temp_root() / "zelvo_gui_mandatory_update_dialog.png").string());
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(service.checks(), 1u);

  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  const auto code = gui.wait_exit(20s);
  ASSERT_TRUE(code.has_value()) << "still running 20 s after SIGTERM with the update dialog open";
  EXPECT_EQ(*code, 0) << gui.err();

  // The runtime's teardown ran, and the mandatory answer stays known to the
  // next start even when its check cannot reach the service.
  EXPECT_FALSE(home.find_file("workspace_session.json").empty()) << "the runtime's teardown did not run";
  const fs::path latch = home.find_file("mandatory_update_latch.json");
  ASSERT_FALSE(latch.empty());
  EXPECT_TRUE(nlohmann::json::parse(read_text(latch)).value("mandatory_latched", false)) << read_text(latch);
}

}  // namespace
}  // namespace qor::test
