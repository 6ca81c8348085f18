// The hot-folder runtime object on its own: the save batch, the inbox the
// service thread posts into, the archives being extracted, the journal copy
// and the small hooks. No runtime service is built here.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "hotfolder/hotfolder_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

HotFolderReadyFile ready(std::string path) {
  HotFolderReadyFile file;
  // The path is copied here and moved on the next line; in the other order this copy would read a
  // string that had already been moved from.
  file.path = path;
  file.normalized_path = std::move(path);
  return file;
}

// A hold returns true when an open batch takes over the save, and false when the caller has to
// write at once. Each case opens two levels, so it shows which of the two closes hands the marks
// over.
TEST(HotFolderRuntimeArea, SaveBatchHandsTheMarksOverOnceAtTheOutermostClose) {
  struct Case {
    const char* name;
    bool state;
    bool history;
  };
  for (const Case& c : {Case{"none", false, false}, Case{"state", true, false}, Case{"history", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    rt::HotFolderRuntime area;
    EXPECT_FALSE(area.hold_state_save());  // no batch: the caller writes now
    EXPECT_FALSE(area.hold_history_save());
    area.open_save_batch();
    // The second open nests inside the first. It takes two closes to end the batch.
    area.open_save_batch();
    // Three holds of the same kind come back as one mark: the batch remembers that a save is due,
    // not how often it was asked for.
    for (int i = 0; i < 3; ++i) {
      if (c.state) {
        EXPECT_TRUE(area.hold_state_save());
      }
      if (c.history) {
        EXPECT_TRUE(area.hold_history_save());
      }
    }
    // This close goes from level two to level one. It reports nothing even when marks are held,
    // because the outer batch still owes the save.
    const rt::HotFolderRuntime::HeldSaves inner = area.close_save_batch();
    EXPECT_FALSE(inner.state);
    EXPECT_FALSE(inner.history);
    const rt::HotFolderRuntime::HeldSaves outer = area.close_save_batch();
    EXPECT_EQ(outer.state, c.state);
    EXPECT_EQ(outer.history, c.history);
    // The marks went with the close: the next batch starts clean.
    area.open_save_batch();
    const rt::HotFolderRuntime::HeldSaves next = area.close_save_batch();
    EXPECT_FALSE(next.state);
    EXPECT_FALSE(next.history);
    // Both levels and the later batch are closed by now, so a hold is refused again, as it was
    // before the first open.
    EXPECT_FALSE(area.hold_state_save());
  }
}

// Abandoning ends a level as a close does but has no result to carry the marks, so they have to
// stay in the object or the save would be lost.
TEST(HotFolderRuntimeArea, AnAbandonedBatchKeepsItsMarksForTheNextClose) {
  rt::HotFolderRuntime area;
  area.open_save_batch();
  EXPECT_TRUE(area.hold_state_save());
  area.abandon_save_batch();
  EXPECT_FALSE(area.hold_history_save());  // the level is gone: writes go through again
  // Nothing is held in this batch, so the state mark can come from the abandoned one alone. The
  // refused history hold in between must leave no mark.
  area.open_save_batch();
  const rt::HotFolderRuntime::HeldSaves held = area.close_save_batch();
  EXPECT_TRUE(held.state);
  EXPECT_FALSE(held.history);
}

TEST(HotFolderRuntimeArea, TakesWhatAnotherThreadPostsInOrderWithoutLosingAny) {
  rt::HotFolderRuntime area;
  constexpr int kPosts = 200;
  // Each turn makes four separate posts, so a take on the main thread may fall between them and
  // see a line without its event or file. The counts are therefore compared at the end, not after
  // each take.
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      area.post_line("line " + std::to_string(i));
      HotFolderEvent event;
      event.message = std::to_string(i);
      area.post_event(event);
      area.post_ready_file(ready("/in/" + std::to_string(i)));
      area.post_missing_source(HotFolderMissingSource{});
    }
  });
  std::vector<std::string> lines;
  std::vector<std::string> events;
  std::vector<std::string> files;
  std::size_t missing = 0;
  // Adds each inbox behind what earlier takes collected, so the final vectors show the order of
  // posting across several takes.
  const auto take = [&] {
    rt::HotFolderInbox inbox = area.take_inbox();
    lines.insert(lines.end(), inbox.lines.begin(), inbox.lines.end());
    for (const auto& event : inbox.events) events.push_back(event.message);
    for (const auto& file : inbox.ready_files) files.push_back(file.path);
    missing += inbox.missing_sources.size();
  };
  while (lines.size() < kPosts / 2) take();
  // The loop above ends once at least 100 of the 200 lines are in, which lets takes overlap with
  // posting. The join must come before the last take, or posts could still arrive after it.
  poster.join();
  take();
  // These sizes are asserted because the loop below indexes all three vectors up to kPosts.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPosts));
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kPosts));
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kPosts));
  // The missing sources are posted blank, so their number is all that can be compared.
  EXPECT_EQ(missing, static_cast<std::size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) {
    const auto at = static_cast<std::size_t>(i);
    EXPECT_EQ(lines[at], "line " + std::to_string(i));
    EXPECT_EQ(events[at], std::to_string(i));
    EXPECT_EQ(files[at], "/in/" + std::to_string(i));
  }
  const rt::HotFolderInbox rest = area.take_inbox();
  EXPECT_TRUE(rest.lines.empty() && rest.events.empty() && rest.ready_files.empty() && rest.missing_sources.empty());
}

// Promises stand in for the extraction tasks, so the test decides which archive is finished and
// when.
TEST(HotFolderRuntimeArea, FinishedExtractionsAreTakenInArrivalOrderAndRunningOnesStay) {
  rt::HotFolderRuntime area;
  std::promise<void> first;
  std::promise<void> second;
  std::promise<void> third;
  area.add_archive_extraction(ready("/in/a.zip"), first.get_future());
  area.add_archive_extraction(ready("/in/b.zip"), second.get_future());
  area.add_archive_extraction(ready("/in/c.zip"), std::future<void>{});  // no task: nothing to wait for
  area.add_archive_extraction(ready("/in/d.zip"), third.get_future());
  ASSERT_EQ(area.archive_extractions(), 4u);

  // The first archive is still running, so the take has to step over it: b, c and d come out in
  // the order they were added, and a stays behind.
  second.set_value();
  third.set_value();
  std::vector<std::string> taken;
  for (const auto& file : area.take_extracted_archives()) taken.push_back(file.path);
  EXPECT_EQ(taken, (std::vector<std::string>{"/in/b.zip", "/in/c.zip", "/in/d.zip"}));
  EXPECT_EQ(area.archive_extractions(), 1u);
  // A finished archive is handed out once, and a running one is neither returned nor waited for.
  EXPECT_TRUE(area.take_extracted_archives().empty());

  first.set_value();
  // The wait takes a point in time, not a duration. Five seconds from now is an upper limit, and
  // the promise has already been fulfilled.
  area.wait_for_archive_extraction(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  taken.clear();
  for (const auto& file : area.take_extracted_archives()) taken.push_back(file.path);
  EXPECT_EQ(taken, std::vector<std::string>{"/in/a.zip"});
  EXPECT_EQ(area.archive_extractions(), 0u);
}

TEST(HotFolderRuntimeArea, WithoutAServiceTheJournalCopyRecordsEachVersionOnce) {
  rt::HotFolderRuntime area;
  EXPECT_FALSE(area.mark_processed_by_service(ready("/in/a.png"), nullptr));  // no service to record it
  EXPECT_TRUE(area.journal().empty());

  HotFolderReadyFile a = ready("/in/a.png");
  a.size_bytes = 10;
  area.mark_processed_in_journal(a);
  area.mark_processed_in_journal(ready("/in/b.png"));
  // The entry is found by its normalised path. The size goes from 10 to 20 at index 0, and b stays
  // at index 1.
  a.size_bytes = 20;  // a new version of the same file takes the entry's place
  area.mark_processed_in_journal(a);
  ASSERT_EQ(area.journal().size(), 2u);
  EXPECT_EQ(area.journal()[0].source_path_norm, "/in/a.png");
  EXPECT_EQ(area.journal()[0].size_bytes, 20u);
  EXPECT_EQ(area.journal()[1].source_path_norm, "/in/b.png");
}

TEST(HotFolderRuntimeArea, AnInstalledServiceRecordsProcessedFilesAndHandsItsJournalBackWhenStopped) {
  rt::HotFolderRuntime area;
  area.mark_processed_in_journal(ready("/in/old.png"));
  // The service starts from a journal built from the runtime's own entries, so old.png is still
  // there when the journal comes back from the service.
  area.install_service(make_hotfolder_service(HotFolderSettings{}, HotFolderProcessedJournal(area.journal()), {}, {},
                                              {}, {}));
  ASSERT_NE(area.service(), nullptr);
  EXPECT_FALSE(area.service_running());  // made, not started
  std::string error;
  // Recording through the service also refreshes the runtime's copy: old.png stays at index 0 and
  // new.png follows at index 1.
  ASSERT_TRUE(area.mark_processed_by_service(ready("/in/new.png"), &error)) << error;
  ASSERT_EQ(area.journal().size(), 2u);
  EXPECT_EQ(area.journal()[1].source_path_norm, "/in/new.png");

  // One call raises the counter in the store and in the service's status. The snapshot must still
  // say 3, not the sum of 6.
  area.add_counter(0, 3);
  EXPECT_EQ(area.store().counters[0], 3u);
  EXPECT_EQ(area.service()->status().counters[0], 3u);
  EXPECT_EQ(area.state_snapshot(100).counters[0], 3u);

  area.stop_service();
  EXPECT_NE(area.service(), nullptr);  // stays until dropped, so its status can still be saved
  area.drop_service();
  EXPECT_EQ(area.service(), nullptr);
  // The journal belongs to the runtime object, so both entries outlive the service that recorded
  // the second.
  EXPECT_EQ(area.journal().size(), 2u);
}

// note_auto_rip_hold returns whether the text differs from the one told last, which keeps a
// repeated check from repeating its message.
TEST(HotFolderRuntimeArea, TheHoldIsToldOncePerChangeAndAMissingDeleterFails) {
  rt::HotFolderRuntime area;
  EXPECT_FALSE(area.note_auto_rip_hold(""));  // nothing held, nothing told yet
  EXPECT_TRUE(area.note_auto_rip_hold("no guard"));
  EXPECT_FALSE(area.note_auto_rip_hold("no guard"));
  // Lifting the hold is a change too: the text goes from "no guard" back to empty.
  EXPECT_TRUE(area.note_auto_rip_hold(""));

  int calls = 0;
  // The deleter's outcome is passed through unchanged, so a caller can tell a file replaced by
  // another version from a delete that failed.
  area.set_source_deleter([&](const HotFolderReadyFile&, std::string*) {
    ++calls;
    return HotFolderSourceDeleteOutcome::another_version;
  });
  EXPECT_EQ(area.delete_source(ready("/in/a.png"), nullptr), HotFolderSourceDeleteOutcome::another_version);
  EXPECT_EQ(calls, 1);
  area.set_source_deleter({});
  std::string error;
  EXPECT_EQ(area.delete_source(ready("/in/a.png"), &error), HotFolderSourceDeleteOutcome::failed);
}

}  // namespace
}  // namespace qor::test
