// One watched folder, several programs: only the holder of the folder's
// claim takes files from it, the others say so and leave it alone until the
// claim is free, also when its holder was killed.
#include "hotfolder/hotfolder_claim.h"
#include "hotfolder/hotfolder_service.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/hotfolder_fixtures.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// What one watching program was handed and told.
struct FolderWatcher {
  std::mutex mutex;
  std::vector<std::string> ready;
  std::vector<std::string> messages;
  std::unique_ptr<HotFolderService> service;

  void start(const fs::path& folder) {
    HotFolderSettings settings;
    settings.enabled = true;
    settings.folder_path = folder.string();
    settings.scan_interval_seconds = 1;
    settings.settle_seconds = 0;
    service = make_hotfolder_service(
        settings, HotFolderProcessedJournal{}, [](const std::string&) {},
        [this](const HotFolderEvent& e) {
          std::lock_guard lock(mutex);
          messages.push_back(e.message);
        },
        [this](const HotFolderReadyFile& f) {
          std::lock_guard lock(mutex);
          ready.push_back(fs::path(f.path).filename().string());
        },
        [](const HotFolderMissingSource&) {});
    service->start();
  }
  std::vector<std::string> ready_names() {
    std::lock_guard lock(mutex);
    return ready;
  }
  std::size_t told(const std::string& message) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
  }
};

void put_old_design(const fs::path& folder, const std::string& name) {
  const std::string path = (folder / name).string();
  test::write_text_file(path, "design " + name);
  test::set_file_mtime(path, 1'600'000'000);
}

std::string left_alone_line(const fs::path& folder) {
  return "Hot Folder leaves the watched folder alone: another program holds it (" +
         (folder / kHotFolderClaimFileName).string() + "): " + folder.string();
}

TEST(HotFolderClaim, OneHolderPerFolderAndTheFileGoesWithIt) {
  const fs::path folder = test::make_temp_dir("claimed");
  const fs::path file = folder / kHotFolderClaimFileName;
  HotFolderClaim first;
  HotFolderClaim second;
  EXPECT_EQ(first.take(folder.string()), HotFolderClaimStatus::held);
  EXPECT_FALSE(first.local_only());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(first.take(folder.string()), HotFolderClaimStatus::held);  // kept
  EXPECT_EQ(second.take(folder.string()), HotFolderClaimStatus::held_elsewhere);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(second.take(folder.string()), HotFolderClaimStatus::held);
  // Moving to another folder lets the first one go.
  const fs::path other = test::make_temp_dir("other");
  EXPECT_EQ(second.take(other.string()), HotFolderClaimStatus::held);
  EXPECT_EQ(first.take(folder.string()), HotFolderClaimStatus::held);
  EXPECT_EQ(first.take((folder / "missing").string()), HotFolderClaimStatus::folder_unavailable);
  EXPECT_FALSE(first.held());
  EXPECT_EQ(first.problem(), "No such file or directory");
}

TEST(HotFolderClaim, AFolderThisUserMayNotWriteIsStillClaimedOnThisComputer) {
  ZELVO_RUN_UNPRIVILEGED();
  const fs::path folder = test::make_temp_dir("readonly");
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  HotFolderClaim first;
  HotFolderClaim second;
  EXPECT_EQ(first.take(folder.string()), HotFolderClaimStatus::held);
  EXPECT_TRUE(first.local_only());
  EXPECT_EQ(first.problem(), "Permission denied");
  EXPECT_EQ(second.take(folder.string()), HotFolderClaimStatus::held_elsewhere);
  // One it may not even open is there all the same: not away, but unclaimable.
  first.release();
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  EXPECT_EQ(first.take(folder.string()), HotFolderClaimStatus::failed);
  EXPECT_EQ(first.problem(), "Permission denied");
  ::chmod(folder.c_str(), 0755);
}

// Two programs on one folder: each file is handed over once, by the holder;
// the other says why it takes nothing and takes the folder once it is free.
TEST(HotFolderServiceClaim, TwoServicesOnOneFolderHandEachFileOverOnce) {
  const fs::path folder = test::make_temp_dir("shared");
  FolderWatcher first;
  FolderWatcher second;
  first.start(folder);
  ASSERT_TRUE(test::wait_until([&] { return first.service->status().watched_folder_claimed; }));
  second.start(folder);
  ASSERT_TRUE(test::wait_until([&] { return second.told(left_alone_line(folder)) == 1; }));
  EXPECT_FALSE(second.service->status().watched_folder_claimed);

  for (const char* name : {"a.png", "b.png", "c.png"}) put_old_design(folder, name);
  first.service->request_scan_now();
  ASSERT_TRUE(test::wait_until([&] { return first.ready_names().size() == 3; }));
  // The claim file is never an artwork file, and the other program's passes
  // since took nothing and said nothing more.
  const std::uint64_t passes = second.service->status().scan_pass_count;
  second.service->request_scan_now();
  ASSERT_TRUE(test::wait_until([&] { return second.service->status().scan_pass_count > passes; }));
  EXPECT_EQ(first.ready_names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_TRUE(second.ready_names().empty());
  EXPECT_EQ(second.told(left_alone_line(folder)), 1u);

  // The holder's files were printed and removed; it ends, the other takes over.
  for (const char* name : {"a.png", "b.png", "c.png"}) fs::remove(folder / name);
  first.service->stop();
  put_old_design(folder, "d.png");
  second.service->request_scan_now();
  ASSERT_TRUE(test::wait_until([&] { return second.ready_names().size() == 1; }));
  EXPECT_EQ(second.ready_names(), std::vector<std::string>{"d.png"});
  EXPECT_EQ(second.told("Hot Folder took the watched folder: " + folder.string()), 1u);
  EXPECT_TRUE(second.service->status().watched_folder_claimed);
  second.service->stop();
}

// A folder that goes away and comes back (a share mounted anew) is another
// folder to lock: the claim on the old one guarded nothing there.
TEST(HotFolderServiceClaim, AFolderThatComesBackIsClaimedAfresh) {
  const fs::path folder = test::make_temp_dir("remounted");
  FolderWatcher watcher;
  watcher.start(folder);
  ASSERT_TRUE(test::wait_until([&] { return watcher.service->status().watched_folder_claimed; }));
  fs::remove_all(folder);
  watcher.service->request_scan_now();
  ASSERT_TRUE(test::wait_until([&] { return !watcher.service->status().path_available; }));

  fs::create_directories(folder);
  put_old_design(folder, "back.png");
  watcher.service->request_scan_now();
  ASSERT_TRUE(test::wait_until([&] { return watcher.ready_names().size() == 1; }));
  EXPECT_TRUE(fs::exists(folder / kHotFolderClaimFileName));
  HotFolderClaim other;
  EXPECT_EQ(other.take(folder.string()), HotFolderClaimStatus::held_elsewhere);
  watcher.service->stop();
}

TEST(HotFolderServiceClaim, TheClaimOfAKilledProgramIsFreeAgain) {
  const fs::path folder = test::make_temp_dir("killed");
  put_old_design(folder, "waiting.png");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    HotFolderClaim claim;
    const char byte = claim.take(folder.string()) == HotFolderClaimStatus::held ? 'h' : 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    for (;;) ::pause();  // until killed
  }
  ::close(ready[1]);
  pollfd waiting{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 30'000), 1);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'h');

  FolderWatcher watcher;
  watcher.start(folder);
  const bool told = test::wait_until([&] { return watcher.told(left_alone_line(folder)) == 1; });
  EXPECT_TRUE(watcher.ready_names().empty());
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(told);
  ASSERT_TRUE(fs::exists(folder / kHotFolderClaimFileName));  // left behind by the killed program
  watcher.service->request_scan_now();

  ASSERT_TRUE(test::wait_until([&] { return watcher.ready_names().size() == 1; }));
  EXPECT_EQ(watcher.ready_names(), std::vector<std::string>{"waiting.png"});
  EXPECT_EQ(watcher.told("Hot Folder took the watched folder: " + folder.string()), 1u);
  watcher.service->stop();
  EXPECT_FALSE(fs::exists(folder / kHotFolderClaimFileName));
}

}  // namespace
}  // namespace qor
