// The runtime's side of the hot-folder source lifecycle: rows in use by RIP
// jobs, deferred removals, finishing a ready file and recording events; and
// the capture verification line of a printer send.

#include "gui/runtime/hotfolder/hotfolder_callbacks.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/rip_jobs/printexp_telemetry.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "hotfolder/hotfolder_service.h"
#include "settings/sibling_files.h"
#include "support/text_file.h"

#include <ctime>
#include <fstream>

namespace qor::test {
namespace {
using Action = gui::runtime::HotFolderSourceAction;
using qtui::PreparationRow;

// The row id is all that ties a job to the preparation list in these tests; the other fields keep
// their defaults.
gui::runtime::RuntimeRipJobRequest job_for(std::string row_id) {
  gui::runtime::RuntimeRipJobRequest job;
  job.row_id = std::move(row_id);
  return job;
}

// The fingerprint stays unset here, so a test that matches archives by fingerprint has to fill it
// in itself.
SourceIdentitySnapshot snapshot_of(const std::filesystem::path& path, std::int32_t kind = kHotFolderSourceImage) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.kind = kind;
  s.normalized_path = path.string();
  return s;
}

// Gives each test a fresh runtime service on top of the base fixture, with helpers that read back
// the messages, the row ids and the number of state saves.
class HotFolderLifecycleTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    // Taken after the service is built, so saves made during its construction do not count towards
    // a test's total.
    state_writes_at_start_ = service->hotfolder().state_writes();
  }
  void TearDown() override {
    // The service has to go before the base fixture is torn down. Left to the member's destructor,
    // it would outlive that teardown.
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  std::vector<std::string> messages() const { return service->runtime_state().messages(); }
  // The ids keep the order of the preparation list, so a comparison checks which rows are left and
  // also their order.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& r : service->preparation().rows()) out.push_back(r.id);
    return out;
  }
  // Compares the whole text, at any position in the log. Tests that care about the newest message
  // look at messages().back() instead.
  bool has_message(const std::string& text) const {
    const auto all = messages();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  // Writes of "hotfolder_runtime_state.json" since the service was built.
  std::uint64_t runtime_state_writes() const { return service->hotfolder().state_writes() - state_writes_at_start_; }
  // Sources the runtime finished since the start: deleted or recorded as processed.
  std::size_t finished_sources() const {
    // A file marked as processed can count twice, once in counters[5] and once in the journal. The
    // sum is therefore good for a comparison with zero, not as a number of files.
    return service->hotfolder().store().counters[4] + service->hotfolder().store().counters[5] +
           service->hotfolder().journal().size();
  }

  std::unique_ptr<RuntimeUnderTest> service;
  std::uint64_t state_writes_at_start_ = 0;
};

// A job may name a nest, but the rows in use are the files inside it. The result is the set that
// deferred removals have to leave alone.
TEST_F(HotFolderLifecycleTest, RowsInUseComeFromQueuedAndRunningJobs) {
  service->preparation().assign({
      preparation_row("nest:1", "nest"),
      preparation_row("nestfile:1:file:2", "nest_file", "nest:1"),
      preparation_row("nestfile:1:file:3", "nest_file", "nest:1"),
      preparation_row("file:4", "file"),
      preparation_row("file:5", "file")
  });
  // The queued nest stands for its two files. The id "nest:1" itself does not appear in the
  // result.
  service->rip_jobs().enqueue(job_for("nest:1"));
  // A job whose row is no longer in the list adds nothing to the set.
  service->rip_jobs().enqueue(job_for("file:gone"));
  gui::runtime::ActiveRipJob running;
  // A running job counts through its row_id; its queue id is not part of the result. No job names
  // file:5, so that row is free.
  running.queue_row_id = "queue:9";
  running.row_id = "file:4";
  service->rip_jobs().add_running(std::move(running));
  EXPECT_EQ(active_rip_row_ids(*service), (std::set<std::string>{"nestfile:1:file:2", "nestfile:1:file:3", "file:4"}));
}

// The four rows meet four situations: file:1 is held by a job, file:2 has its source back, file:3
// is gone, and file:4 is gone and has no title.
TEST_F(HotFolderLifecycleTest, DeferredFileRemovalsWaitForTheirJobAndRecheckTheSource) {
  const auto dir = make_temp_dir("sources");
  const auto back = dir / "back.png";
  // The unnamed stream closes at the end of this statement, so the file is on disk before the
  // removals are checked.
  std::ofstream(back) << "x";
  service->preparation().assign({
      preparation_row("file:1", "file", {}, "Queued"),
      preparation_row("file:2", "file", {}, "Back"),
      preparation_row("file:3", "file", {}, "Gone"),
      preparation_row("file:4", "file")
  });
  service->rip_jobs().enqueue(job_for("file:1"));  // waiting, not running
  service->hotfolder().defer_file_removal("file:1", snapshot_of(dir / "missing1.png"));
  // The source exists again when the removal is applied. The entry is dropped and the row stays.
  service->hotfolder().defer_file_removal("file:2", snapshot_of(back));
  service->hotfolder().defer_file_removal("file:3", snapshot_of(dir / "missing3.png"));
  service->hotfolder().defer_file_removal("file:4", snapshot_of(dir / "missing4.png"));
  // The rows came from the hot folder; a finished source would be recorded as processed.
  mark_hotfolder_source(*service, "file:3", snapshot_of(dir / "missing3.png"));
  mark_hotfolder_source(*service, "file:4", snapshot_of(dir / "missing4.png"));

  apply_deferred_hotfolder_source_removals(*service);

  // Three of the four entries are settled in one pass. The one for file:1 stays for a later pass,
  // because its job has not finished.
  const auto& deferred = service->hotfolder().store().deferred_file_removals;
  EXPECT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred.count("file:1"), 1u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"file:1", "file:2"}));
  EXPECT_EQ(finished_sources(), 0u);  // a vanished source is not finished
  EXPECT_TRUE(has_message("[INFO] Applying deferred Hot Folder source removal: Gone"));
  EXPECT_TRUE(has_message("[INFO] Applying deferred Hot Folder source removal: file:4"));  // no title
  // One save covers the whole pass, not one for each settled entry.
  EXPECT_EQ(runtime_state_writes(), 1);

  // Nothing deferred: nothing happens, not even a save.
  service->hotfolder().update_store([](HotFolderRuntimeStore& store) { store.deferred_file_removals.clear(); });
  apply_deferred_hotfolder_source_removals(*service);
  // The entry for file:1 had to be cleared first, or the second pass would still have found work.
  // The unchanged count also shows that changing the store does not by itself write the file.
  EXPECT_EQ(runtime_state_writes(), 1);
}

// Archive removals are keyed by fingerprint, not by row id, and unlike file removals they do not
// wait for a job that uses the rows.
TEST_F(HotFolderLifecycleTest, ArchiveRemovalsApplyEvenWhileARipJobRuns) {
  const auto dir = make_temp_dir("archives");
  service->preparation().assign({
      preparation_row("nest:1", "nest"),
      preparation_row("nestfile:1:file:2", "nest_file", "nest:1"),
      preparation_row("nestfile:1:file:3", "nest_file", "nest:1"),
      preparation_row("file:4", "file")
  });
  // The job runs on the very nest whose files are about to go. By the rule for rows in use, both
  // files count as busy, and they are removed all the same.
  gui::runtime::ActiveRipJob running;
  running.queue_row_id = "queue:1";
  running.row_id = "nest:1";
  service->rip_jobs().add_running(std::move(running));
  // Ties a row to a zip source. The fingerprint must be set here, since it is what links the row
  // to a deferred archive removal.
  const auto backed = [&](const std::string& id, std::string fingerprint, std::string path) {
    SourceIdentitySnapshot source = snapshot_of(path, kHotFolderSourceZip);
    source.fingerprint = std::move(fingerprint);
    mark_hotfolder_source(*service, id, source);
  };
  backed("nestfile:1:file:2", "fp-a", "/in/a.zip");
  backed("nestfile:1:file:3", "fp-a", "/in/a.zip");
  backed("file:4", "fp-b", "/in/b.zip");
  // This path differs from the "/in/a.zip" of the rows, so the match rests on "fp-a". No such file
  // was created in the folder, so the archive counts as gone.
  service->hotfolder().defer_archive_removal("fp-a", snapshot_of(dir / "a.zip", kHotFolderSourceZip));

  apply_deferred_hotfolder_source_removals(*service);

  EXPECT_TRUE(service->hotfolder().store().deferred_archive_removals.empty());
  // Each removed row gets its own message. These rows have no title, so the id is shown.
  EXPECT_TRUE(has_message("[INFO] Applying deferred Hot Folder archive source removal: nestfile:1:file:2"));
  EXPECT_TRUE(has_message("[INFO] Applying deferred Hot Folder archive source removal: nestfile:1:file:3"));
  // The emptied nest goes with its last file; the other archive's row stays.
  EXPECT_EQ(ids(), std::vector<std::string>{"file:4"});
  EXPECT_EQ(finished_sources(), 0u);
  // Two rows and their nest were removed, with a single save.
  EXPECT_EQ(runtime_state_writes(), 1);
}

// Goes through three deletes: a file that is already gone, a file that exists, and a delete that
// fails. A file already gone counts as a success, since nothing is left to remove.
TEST_F(HotFolderLifecycleTest, DeletingASourceReportsCountsAndSaves) {
  const auto dir = make_temp_dir("delete");
  HotFolderReadyFile gone;
  // The message shows the path with ".." resolved: "sub/../gone.png" is reported as "gone.png"
  // directly under the folder.
  gone.normalized_path = (dir / "sub" / ".." / "gone.png").string();  // empty path: the normalised one
  ASSERT_TRUE(finalize_hotfolder_ready_file(*service, gone, Action::delete_source, "manual remove"));
  EXPECT_EQ(messages().back(), "[INFO] Hot Folder source delete (manual remove): " + (dir / "gone.png").string());
  // The counter and the saved state move together: one successful delete, one count and one write.
  EXPECT_EQ(service->hotfolder().store().counters[4], 1u);
  EXPECT_EQ(runtime_state_writes(), 1);

  HotFolderReadyFile present;
  // The reverse of the first file: path is set and the normalised path is left empty.
  present.path = (dir / "present.png").string();
  std::ofstream(present.path) << "x";
  ASSERT_TRUE(finalize_hotfolder_ready_file(*service, present, Action::delete_source, "successful RIP cleanup"));
  EXPECT_FALSE(std::filesystem::exists(present.path));
  EXPECT_EQ(service->hotfolder().store().counters[4], 2u);

  // This deleter writes through its error pointer without a check, and the calls below pass no
  // pointer of their own. The runtime has to supply one, and it puts the text in brackets at the
  // end of the warning.
  service->hotfolder().set_source_deleter([](const HotFolderReadyFile&, std::string* error) {
    *error = "Device or resource busy";
    return HotFolderSourceDeleteOutcome::failed;
  });
  EXPECT_FALSE(finalize_hotfolder_ready_file(*service, present, Action::delete_source, "manual remove"));
  EXPECT_EQ(messages().back(),
            "[WARN] Hot Folder source delete (manual remove): " + present.path + " (Device or resource busy)");
  // A failed delete neither counts nor saves: both numbers stay at 2, from the two deletes that
  // worked.
  EXPECT_EQ(service->hotfolder().store().counters[4], 2u);
  EXPECT_EQ(runtime_state_writes(), 2);
}

// With no service installed, marking a file succeeds only if the journal reaches the disk.
// Otherwise the source would be reported as done and forgotten after a restart.
TEST_F(HotFolderLifecycleTest, MarkingProcessedWithoutAServiceNeedsTheJournalSave) {
  HotFolderReadyFile file;
  file.path = "/in/a.png";
  file.normalized_path = "/in/a.png";
  file.size_bytes = 12;
  file.last_write_unix_seconds = 1700000000;
  file.content_signature = "sig";

  // A folder in the journal file's place: the save fails.
  std::filesystem::create_directories(hotfolder_state_path());
  // The failure has to stop the steps that follow: the counter stays at 0 and the runtime state is
  // not written.
  EXPECT_FALSE(finalize_hotfolder_ready_file(*service, file, Action::mark_processed, "r"));
  EXPECT_EQ(messages().back(),
            "[WARN] Hot Folder source mark processed (r): /in/a.png (Cannot save hotfolder_state.json)");
  EXPECT_EQ(service->hotfolder().store().counters[5], 0u);
  EXPECT_EQ(runtime_state_writes(), 0);

  // std::filesystem::remove takes away a folder only when it is empty, so this also relies on the
  // failed save having left nothing inside.
  std::filesystem::remove(hotfolder_state_path());
  EXPECT_TRUE(finalize_hotfolder_ready_file(*service, file, Action::mark_processed, "r"));
  EXPECT_EQ(messages().back(), "[INFO] Hot Folder source mark processed (r): /in/a.png");
  EXPECT_EQ(service->hotfolder().store().counters[5], 1u);
  EXPECT_EQ(runtime_state_writes(), 1);
  // Recorded once, however often it is marked.
  const std::vector<HotFolderProcessedSource> saved = load_hotfolder_state().entries();
  // The same file was marked twice, once in vain. The entries are read back from disk, so this
  // checks what a restart would find.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].source_path_norm, "/in/a.png");
  EXPECT_EQ(saved[0].size_bytes, 12u);
  EXPECT_EQ(saved[0].content_signature, "sig");
}

TEST_F(HotFolderLifecycleTest, MarkingProcessedWithAServiceTakesItsJournalBack) {
  // The service starts with an empty journal, so the single entry expected below must come from
  // this one mark.
  service->hotfolder().install_service(
      make_hotfolder_service(HotFolderSettings{}, HotFolderProcessedJournal{}, {}, {}, {}, {}));
  HotFolderReadyFile file;
  file.path = "/in/b.png";
  file.normalized_path = "/in/b.png";
  EXPECT_TRUE(finalize_hotfolder_ready_file(*service, file, Action::mark_processed, "manual remove"));
  // The entry was recorded by the service, and the runtime's own copy has to show it as well.
  ASSERT_EQ(service->hotfolder().journal().size(), 1u);
  EXPECT_EQ(service->hotfolder().journal()[0].source_path_norm, "/in/b.png");
  EXPECT_EQ(service->hotfolder().store().counters[5], 1u);
  // The store and the service's status keep separate counters, and both have to be raised by the
  // one mark.
  EXPECT_EQ(service->hotfolder().service()->status().counters[5], 1u);
  // The journal is saved on this path too, not merely kept in memory by the service.
  EXPECT_TRUE(std::filesystem::exists(config_home_ / "ZELVO" / "hotfolder_state.json"));
  // Dropped without a stop first, as this test never started the service.
  service->hotfolder().drop_service();
}

// The two callbacks the removal of rows hands to the hot-folder code: each
// finishes the file with its own action and the reason it was made with.
TEST_F(HotFolderLifecycleTest, FinishCallbacksCarryTheirActionAndReason) {
  const auto dir = make_temp_dir("finish");
  HotFolderReadyFile file;
  file.path = (dir / "a.png").string();
  file.normalized_path = file.path;
  std::ofstream(file.path) << "x";

  const auto mark = gui::runtime::make_hotfolder_mark_processed(*service, "successful RIP cleanup");
  std::string error;
  // Marking records the file and leaves it on disk, which is what allows the same file to be
  // deleted further down.
  EXPECT_TRUE(mark(file, &error));
  EXPECT_EQ(messages().back(), "[INFO] Hot Folder source mark processed (successful RIP cleanup): " + file.path);
  EXPECT_TRUE(std::filesystem::exists(file.path));
  ASSERT_EQ(load_hotfolder_state().entries().size(), 1u);
  EXPECT_EQ(service->hotfolder().store().counters[5], 1u);

  const auto remove = gui::runtime::make_hotfolder_delete_source(*service, "manual remove");
  // The journal entry made by the first callback does not stand in the way of the delete. A null
  // error pointer is accepted.
  EXPECT_TRUE(remove(file, nullptr));
  EXPECT_EQ(messages().back(), "[INFO] Hot Folder source delete (manual remove): " + file.path);
  EXPECT_FALSE(std::filesystem::exists(file.path));
  EXPECT_EQ(service->hotfolder().store().counters[4], 1u);

  service->hotfolder().set_source_deleter([](const HotFolderReadyFile&, std::string* e) {
    *e = "Permission denied";
    return HotFolderSourceDeleteOutcome::failed;
  });
  EXPECT_FALSE(remove(file, &error));
  EXPECT_EQ(messages().back(), "[WARN] Hot Folder source delete (manual remove): " + file.path + " (Permission denied)");
  EXPECT_EQ(service->hotfolder().store().counters[4], 1u);
}

TEST_F(HotFolderLifecycleTest, EventsAreStampedKeptBoundedAndBecomeHistory) {
  HotFolderEvent stamped;
  // The fixture keeps a starting count for state saves but not for history saves, so this test
  // takes its own.
  const std::uint64_t history_writes = service->hotfolder().history_writes();
  // The clock is read before and after the call, so the stamp can be checked without knowing the
  // exact second. Both bounds are inclusive, because all three readings may fall in the same
  // second.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  record_hotfolder_event(*service, stamped);
  const auto after = static_cast<std::int64_t>(std::time(nullptr));
  // This is a reference into the store, not a copy: the checks further down see the list as it is
  // after more events have been recorded.
  const auto& events = service->hotfolder().store().recent_events.events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(events.back().unix_seconds, before);
  EXPECT_LE(events.back().unix_seconds, after);
  EXPECT_EQ(service->runtime_state().history_count, 0u);  // no message, no history entry
  // The history is written even for an event without a message, because the event list itself has
  // changed.
  EXPECT_EQ(service->hotfolder().history_writes(), history_writes + 1);

  // With the stamped event this makes 301, one more than is kept. The oldest goes, which is the
  // stamped one, so the list runs from 1 to 300. Times that are already set are left as they are.
  for (int i = 1; i <= 300; ++i) {
    HotFolderEvent e;
    e.unix_seconds = i;
    record_hotfolder_event(*service, e);
  }
  ASSERT_EQ(events.size(), 300u);
  EXPECT_EQ(events.front().unix_seconds, 1);
  EXPECT_EQ(events.back().unix_seconds, 300);

  HotFolderEvent told;
  told.unix_seconds = 42;
  told.message = "Imported a.png";
  told.source_path = "/in/a.zip";
  told.archive_fingerprint = "fp";
  record_hotfolder_event(*service, told);
  // Time 42 lies far below 300, yet the event goes to the end: the list follows the order of
  // recording, not the timestamps.
  EXPECT_EQ(events.back().unix_seconds, 42);
  // The message becomes the history text, the source path its subject and the archive fingerprint
  // its detail.
  EXPECT_EQ(service->runtime_state().history_message, "Imported a.png");
  EXPECT_EQ(service->runtime_state().history_subject, "/in/a.zip");
  EXPECT_EQ(service->runtime_state().history_detail, "fp");
}

// The lines are compared as text, so a renamed key or a changed order fails here.
TEST_F(HotFolderLifecycleTest, CaptureVerificationLineHasItsKeysInOrder) {
  gui::runtime::PrintExpCaptureVerification v;
  v.ok = true;
  v.result = "exact_match";
  v.found_candidate = v.exact_match = v.size_match = true;
  v.source_size = v.candidate_size = 4096;
  v.mismatch_offset = 0;
  v.section_count = 3;
  v.source_name = "job.prn";
  v.session_name = "s1";
  // The file index counts from 0 and is printed from 1: index 0 of 2 becomes "file=1 files=2". The
  // ok flag gives the result key, and v.result goes out as the reason.
  gui::runtime::log_printexp_capture_verify_event(v, 0, 2, "127.0.0.1:9100");
  // The same object is used again, so whatever is not changed here appears in the second line with
  // its old value.
  v.ok = false;
  v.result = "capture_mismatch";
  v.exact_match = false;
  // The two totals are optional. Without their flags the line ends after the session, which the
  // newline in the first expected text checks.
  v.has_receive_total = true;
  // The largest unsigned 64-bit value: printed through a signed type it would come out as -1.
  v.receive_total = 18446744073709551615ull;
  v.has_saved_total = true;
  v.saved_total = 7;
  gui::runtime::log_printexp_capture_verify_event(v, 1, 2, "printer:9100");

  // The text in front of "source=runtime" is left unchecked, while the closing newline fixes where
  // the line ends.
  const auto text = read_text(config_home_ / "ZELVO" / "runtime_perf_telemetry.log");
  EXPECT_NE(text.find(" source=runtime event=printexp_capture_verify result=ok reason=exact_match found=1 exact=1 "
                      "size_match=1 source_size=4096 candidate_size=4096 mismatch_offset=0 sections=3 file=1 "
                      "files=2 endpoint=127.0.0.1:9100 source=job.prn session=s1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("event=printexp_capture_verify result=failed reason=capture_mismatch found=1 exact=0 "
                      "size_match=1 source_size=4096 candidate_size=4096 mismatch_offset=0 sections=3 file=2 "
                      "files=2 endpoint=printer:9100 source=job.prn session=s1 "
                      "receive_total=18446744073709551615 saved_total=7\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace qor::test
