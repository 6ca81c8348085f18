// The one-program guard when it cannot be had: a settings folder that this
// user may not write holds no lock file, and the run is told it goes on
// unguarded, with what failed for the window to say.
#include "apps/gui/single_instance.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFolderClaim, AReadOnlySettingsFolderRunsUnguardedAndSaysWhy) {
  ZELVO_RUN_UNPRIVILEGED();
  const fs::path home = test::make_temp_dir("readonly_settings");
  const fs::path folder = home / "ZELVO";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  test::ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", home.string());

  const SettingsFolderClaim claim = SettingsFolderClaim::claim();
  EXPECT_EQ(claim.outcome(), SettingsFolderClaim::Outcome::unguarded);
  EXPECT_EQ(claim.unguarded_reason(), "cannot lock " + (folder / "zelvo_gui.lock").string() + " (Permission denied)");
  ::chmod(folder.c_str(), 0755);

  // A folder it can write gets the lock and no reason.
  const SettingsFolderClaim held = SettingsFolderClaim::claim();
  EXPECT_EQ(held.outcome(), SettingsFolderClaim::Outcome::claimed);
  EXPECT_TRUE(held.unguarded_reason().empty());
}

}  // namespace
}  // namespace qor::app_gui
