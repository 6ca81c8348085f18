/*
 * Puts a stub xdg-open script first on PATH, lets the probe program open a folder on a private X
 * server and compares the argument the stub recorded with the folder's file URL. The probe's exit
 * code and printed answer are checked first. The test then polls for the record file, since the
 * stub may still be at work after the probe has ended.
 */
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlatformOpenFolderX11, HandsTheFolderUrlToXdgOpen) {
  const fs::path dir = make_temp_dir("xdg");
  const fs::path stub_dir = dir / "bin";
  const fs::path record = dir / "xdg-open.args";
  fs::create_directories(stub_dir);
  {
    std::ofstream stub(stub_dir / "xdg-open");
    // The rename puts the finished record in place in one step, so the loop below can't read a
    // half-written one.
    stub << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (record.string() + ".tmp") << "\"\nmv \""
         << (record.string() + ".tmp") << "\" \"" << record.string() << "\"\n";
  }
  ::chmod((stub_dir / "xdg-open").c_str(), 0755);
  const fs::path folder = dir / "prints";
  fs::create_directories(folder);

  XvfbSession x;
  EnvChanges env = x.environment();
  const char* path = std::getenv("PATH");
  // The old PATH stays behind the stub's folder so that the script still finds mv.
  env.emplace_back("PATH", stub_dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
  env.emplace_back("QT_QPA_PLATFORM", "xcb");
  env.emplace_back("XDG_CURRENT_DESKTOP", std::nullopt);
  env.emplace_back("DESKTOP_SESSION", std::nullopt);
  ChildProcess probe({ZELVO_OPEN_FOLDER_PROBE, folder.string()}, env);
  const auto code = probe.wait_exit(10s);
  ASSERT_TRUE(code.has_value()) << "the probe did not end";
  EXPECT_EQ(*code, 0) << probe.err();
  EXPECT_EQ(probe.out(), "ok=1 message=\n") << probe.err();

  // xdg-open runs detached; wait (bounded) for what it recorded.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up) {
    // Running a short process serves as the pause between two looks.
    ChildProcess tick({"true"}, {});
    tick.wait_exit(1s);
  }
  ASSERT_TRUE(fs::exists(record)) << "xdg-open was never started";
  EXPECT_EQ(read_text(record), "file://" + folder.string());
}

}  // namespace
}  // namespace qor::test
