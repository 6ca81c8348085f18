// Files that arrive while they are being written, watched by the real
// service over a real folder with the default probes: each must be handed
// over exactly once, with its final size and content.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "hotfolder/hotfolder_service.h"
#include "platform/crypto.h"
#include "support/hotfolder_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_fixtures.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Holds the service's own record next to what the callback read from disk at that moment, so a
// hand-over that came too early still shows after the file has been completed.
struct Taken {
  HotFolderReadyFile file;
  std::uint64_t size_on_disk = 0;
  std::string sha256;  // of the bytes on disk when it was handed over
};

class ArrivalWatch {
 public:
  // The callback captures this, so the object has to stay where it was built; the mutex member
  // already rules out copying and moving.
  explicit ArrivalWatch(const fs::path& folder) {
    HotFolderSettings s;
    s.enabled = true;
    s.folder_path = folder.string();
    s.scan_interval_seconds = 1;
    s.settle_seconds = 1;
    service_ = make_hotfolder_service(
        s, HotFolderProcessedJournal{}, {}, {},
        [this](const HotFolderReadyFile& f) {
          // The file is read before the lock is taken, so a slow read does not hold up taken().
          const std::string bytes = test::read_whole_file(f.path);
          std::lock_guard<std::mutex> lock(mutex_);
          taken_.push_back({f, bytes.size(), sha256_hex(bytes)});
        },
        {});
    service_->start();
  }
  // Stopping comes first because the callback still uses mutex_ and taken_; service_ is also
  // declared last, so it is destroyed before them.
  ~ArrivalWatch() { service_->stop(); }

  std::vector<Taken> taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
  }

  std::uint64_t count(HotFolderCounterKind kind) { return service_->status().counters[counter_index(kind)]; }

  // Waits for the first hand-over, then for two more whole passes, so a
  // second hand-over of the same file would have shown.
  std::vector<Taken> settle_and_collect() {
    // A timeout does not end the function, which has to return a value; the empty list then fails
    // the size check in expect_one.
    EXPECT_TRUE(test::wait_until([&] { return !taken().empty(); }, milliseconds(30000)));
    const auto passes = service_->status().scan_pass_count;
    // The count may be read in the middle of a pass, so it takes three steps to be sure of two
    // whole ones: read at 7, it waits for 10, and one of those steps may belong to the pass
    // already running.
    EXPECT_TRUE(test::wait_until([&] { return service_->status().scan_pass_count >= passes + 3; }, milliseconds(15000)));
    return taken();
  }

 private:
  std::mutex mutex_;
  std::vector<Taken> taken_;
  std::unique_ptr<HotFolderService> service_;
};

// Length and letter both depend on i, so a lost, repeated or swapped chunk changes the hash:
// chunk(2) is 200002 times 'c'.
std::string chunk(int i) { return std::string(200000 + i, static_cast<char>('a' + i)); }

void expect_one(const std::vector<Taken>& taken, const std::string& path, const std::string& final_bytes) {
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].file.path, path);
  EXPECT_EQ(taken[0].file.size_bytes, final_bytes.size());
  EXPECT_EQ(taken[0].size_on_disk, final_bytes.size());
  EXPECT_EQ(taken[0].sha256, sha256_hex(final_bytes));
}

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(HotFolderArrival, WriterHoldingTheFileOpenAcrossLongPauses) {
  const auto folder = test::make_temp_dir("arrive");
  ArrivalWatch watch(folder);
  const std::string path = (folder / "held.png").string();
  std::string all;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 4; ++i) {
    // 1.5 seconds is longer than the one-second settle time, so the file looks quiet while fd is
    // still open; a hand-over here would carry only the chunks written so far.
    if (i > 0) std::this_thread::sleep_for(milliseconds(1500));  // the writer's own pace
    write_all(fd, chunk(i));
    all += chunk(i);
  }
  ::close(fd);
  expect_one(watch.settle_and_collect(), path, all);
}

TEST(HotFolderArrival, WriterReopeningBetweenChunksWithinTheSettleTime) {
  const auto folder = test::make_temp_dir("arrive");
  ArrivalWatch watch(folder);
  const std::string path = (folder / "reopened.tif").string();
  std::string all;
  for (int i = 0; i < 5; ++i) {
    // Between chunks this writer holds no descriptor, and 400 ms stays below the one-second settle
    // time that has to bridge the gap.
    if (i > 0) std::this_thread::sleep_for(milliseconds(400));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    write_all(fd, chunk(i));
    ::close(fd);
    all += chunk(i);
  }
  expect_one(watch.settle_and_collect(), path, all);
}

TEST(HotFolderArrival, PartialDownloadRenamedWhenComplete) {
  const auto folder = test::make_temp_dir("arrive");
  ArrivalWatch watch(folder);
  const std::string part = (folder / "x.png.part").string();
  const std::string path = (folder / "x.png").string();
  std::string all;
  for (int i = 0; i < 3; ++i) {
    // The pause exceeds the settle time, so the .part file looks finished before it is; expect_one
    // would fail on a hand-over under that name.
    if (i > 0) std::this_thread::sleep_for(milliseconds(1200));
    test::append_text_file(part, chunk(i));
    all += chunk(i);
  }
  fs::rename(part, path);
  expect_one(watch.settle_and_collect(), path, all);
}

TEST(HotFolderArrival, ZipWrittenInTwoHalves) {
  const auto folder = test::make_temp_dir("arrive");
  ArrivalWatch watch(folder);
  test::ZipFixture fixture;
  fixture.entries.push_back(test::zip_entry("a.png", std::string(300000, 'q'), 0));
  fixture.entries.push_back(test::zip_entry("b.png", std::string(300000, 'r'), 0));
  const test::ZipBytes zip = test::build_zip(fixture);
  // A zip keeps its central directory at the end, so the first half has a stable size but cannot
  // be read as a complete archive.
  const std::string first(zip.begin(), zip.begin() + zip.size() / 2);
  const std::string second(zip.begin() + zip.size() / 2, zip.end());
  const std::string path = (folder / "in.zip").string();
  test::write_text_file(path, first);
  // The half is probed and found not ready yet (or, wrongly, handed over).
  ASSERT_TRUE(test::wait_until(
      [&] { return watch.count(HotFolderCounterKind::zip_not_ready_yet) >= 1 || !watch.taken().empty(); },
      milliseconds(15000)));
  test::append_text_file(path, second);
  expect_one(watch.settle_and_collect(), path, first + second);
}

}  // namespace
}  // namespace qor
