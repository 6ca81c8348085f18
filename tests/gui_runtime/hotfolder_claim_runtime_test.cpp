// Another program watching the same folder, as the real runtime meets it: a
// child process holds the folder's claim, the runtime says so in the window
// and takes nothing; once the child is killed, the runtime takes the folder
// and prints the waiting file once.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "hotfolder_runtime_fixture.h"

#include "hotfolder/hotfolder_claim.h"
#include "support/child_process.h"
#include "support/hotfolder_fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace qor::test {
namespace {

constexpr char kHoldClaimVariable[] = "ZELVO_TEST_HOLD_HOTFOLDER_CLAIM";

// Runs as the child of the test below: holds the claim until killed.
TEST(HotFolderClaimHolder, HoldsTheFolderNamedByItsParent) {
  const char* folder = std::getenv(kHoldClaimVariable);
  if (folder == nullptr) GTEST_SKIP() << "runs as the child of AnotherProgramsClaimLeavesTheFolderAlone";
  HotFolderClaim claim;
  ASSERT_EQ(claim.take(folder), HotFolderClaimStatus::held);
  std::cout << "held" << std::endl;
  for (;;) ::pause();
}

using HotFolderClaimRuntime = HotFolderRuntimeTest;

bool claim_message_seen(const std::vector<std::string>& messages, const std::string& part) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

TEST_F(HotFolderClaimRuntime, AnotherProgramsClaimLeavesTheFolderAloneUntilItEnds) {
  write_design_png(watched("waiting.png"));
  set_file_mtime(watched("waiting.png"), 1'600'000'000);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ChildProcess holder({self, "--gtest_filter=HotFolderClaimHolder.*"}, {{kHoldClaimVariable, watched_.string()}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (holder.out().find("held") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(holder.running_after(std::chrono::milliseconds(20))) << holder.out() << holder.err();
  }
  ASSERT_NE(holder.out().find("held"), std::string::npos) << holder.err();

  settings.enabled = true;
  start_runtime();
  const std::string left_alone = "Hot Folder leaves the watched folder alone: another program holds it (" +
                                 watched(kHotFolderClaimFileName) + "): " + settings.folder_path;
  ASSERT_TRUE(poll_until([&] { return claim_message_seen(messages(), left_alone); }))
      << ::testing::PrintToString(messages());
  // Passes go on and take nothing while the other program holds the folder.
  const std::uint64_t passes = service->hotfolder().service()->status().scan_pass_count;
  service->hotfolder().service()->request_scan_now();
  ASSERT_TRUE(poll_until([&] { return service->hotfolder().service()->status().scan_pass_count > passes + 1; }));
  EXPECT_EQ(rows_of_kind("file"), 0u);
  EXPECT_EQ(outputs(), 0u);

  ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
  ASSERT_TRUE(holder.wait_exit(std::chrono::seconds(10)).has_value());
  service->hotfolder().service()->request_scan_now();
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); }, std::chrono::seconds(20)))
      << ::testing::PrintToString(messages());
  EXPECT_TRUE(claim_message_seen(messages(), "Hot Folder took the watched folder: " + settings.folder_path));
}

// A second program, with settings of its own, takes the folder once the
// first has closed: what the first printed is passed over (the record beside
// the claim file says so), and a new file prints.
TEST_F(HotFolderClaimRuntime, AProgramTakingTheFolderOverPrintsNothingTheFirstPrinted) {
  settings.enabled = true;
  settings.settle_seconds = 0;
  start_runtime();
  for (const char* name : {"one.png", "two.png", "three.png"}) write_design_png(watched(name));
  ASSERT_TRUE(poll_until([&] {
    service->hotfolder().service()->request_scan_now();
    return outputs() == 3 && idle() && service->preparation().empty();
  })) << ::testing::PrintToString(messages());
  service.reset();

  env_.set("ZELVO_CONFIG_HOME", make_temp_dir("second_program_config").string());
  start_runtime();
  const std::uint64_t passes = service->hotfolder().service()->status().scan_pass_count;
  ASSERT_TRUE(poll_until([&] {
    service->hotfolder().service()->request_scan_now();
    return service->hotfolder().service()->status().scan_pass_count > passes + 2;
  }));
  EXPECT_EQ(rows_of_kind("file"), 0u) << ::testing::PrintToString(messages());
  EXPECT_TRUE(claim_message_seen(messages(), "Hot Folder passes over 3 file(s) its watched folder's record names"))
      << ::testing::PrintToString(messages());
  write_design_png(watched("four.png"));
  ASSERT_TRUE(poll_until([&] {
    service->hotfolder().service()->request_scan_now();
    return outputs() == 1 && idle() && service->preparation().empty();
  })) << ::testing::PrintToString(messages());
  EXPECT_EQ(script->started_count(), 4);
}

}  // namespace
}  // namespace qor::test
