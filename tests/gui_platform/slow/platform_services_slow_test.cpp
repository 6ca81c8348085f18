// The installer's running status, which needs a run of over ten seconds.
#include "gui/common/platform_services.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

TEST(PlatformInstallerSlow, ReportsRunningEveryFiveSeconds) {
  const fs::path dir = test::make_temp_dir("running");
  const fs::path installer = dir / "setup.sh";
  // Twelve seconds take the script past the reports at 5 s and 10 s and end it before one at 15 s,
  // so two lines are due.
  std::ofstream(installer) << "#!/bin/sh\nsleep 12\nexit 0\n";
  ::chmod(installer.c_str(), 0755);
  std::mutex m;
  std::vector<std::string> lines;
  AiPackInstallerRequest request;
  request.installer_path = installer;
  request.status = [&](const std::string& s) {
    // Keeps the list whole if the status comes from another thread.
    std::lock_guard lock(m);
    lines.push_back(s);
  };
  std::string error;
  ASSERT_TRUE(make_posix_platform_services()->run_ai_pack_installer(request, &error)) << error;
  // Reads the list without the lock, so no status call may still be running once
  // run_ai_pack_installer has returned.
  EXPECT_EQ(lines, (std::vector<std::string>{"AI pack installer running: 5s",
                                                         "AI pack installer running: 10s"}));
}

}  // namespace
}  // namespace qor::gui::runtime
