// The hot-folder runtime over the real runtime, headless: ready files handed
// to the inbox as the service thread hands them over, imported by the
// snapshot poll and ripped through the real RIP queue with stand-in runners;
// the source lifecycle, the start-up restore and the dialog's operations.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "hotfolder_runtime_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "core/file_paths.h"
#include "core/unix_time.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "gui/runtime/workspace/workspace_session_writer.h"
#include "gui/runtime/runtime_hooks.h"
#include "hotfolder/hotfolder_state.h"
#include "settings/sibling_files.h"
#include "support/hotfolder_fixtures.h"
#include "support/png_fixtures.h"
#include "support/zip_fixtures.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

using HotFolderAutoRip = HotFolderRuntimeTest;

// The first poll only imports the file and queues its job; the RIP finishes in later polls. That
// is why the import message and the status text are checked right after poll_hotfolder, while
// everything about the output waits for poll_until.
TEST_F(HotFolderAutoRip, AReadyImageIsImportedRippedOnceAndMarkedProcessed) {
  start_runtime();
  const std::string path = watched("design.png");
  write_design_png(path);
  deliver(ready_file_for(path));
  poll_hotfolder(*service);
  // Messages show the path as normalize_path_text gives it, while the journal entry checked
  // further down holds the lexically_normal_utf8 form. The two must not be swapped in these
  // checks.
  const std::string shown = normalize_path_text(path);
  EXPECT_TRUE(has_message("[INFO] Hot Folder imported source: " + shown));
  EXPECT_EQ(service->runtime_state().status_text(), "Hot Folder auto RIP queued.");
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << ::testing::PrintToString(messages());

  // Counted rather than merely looked for: the polls between the import and the finished RIP must
  // not queue the same file a second time.
  EXPECT_EQ(count_messages("[INFO] Hot Folder auto RIP queued (1 job(s))."), 1u);
  EXPECT_LT(index_of("[INFO] Hot Folder imported source: " + shown),
            index_of("[INFO] Hot Folder auto RIP queued (1 job(s))."));
  EXPECT_EQ(script->started_count(), 1);
  EXPECT_TRUE(service->preparation().empty());  // the row left after its successful RIP
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(has_message("[INFO] Hot Folder source mark processed (successful RIP cleanup): " + shown));
  // The journal is read back from its file, so the mark must already be on disk by the time the
  // runtime is idle, not just held in memory.
  const HotFolderProcessedJournal journal = read_hotfolder_state_file(hotfolder_state_path());
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal.entries()[0].source_path_norm, lexically_normal_utf8(path));
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::imported)], 1u);
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::queued_for_rip)], 1u);
  EXPECT_TRUE(fs::exists(service->hotfolder().store().recent_resolved_outputs.front().output_path));
  // The key set has to empty together with the pending intents, so a finished source leaves
  // nothing behind that still counts as waiting.
  EXPECT_TRUE(service->hotfolder().store().intent_keys.empty());
}

TEST_F(HotFolderAutoRip, DeleteSourceRemovesTheFileAfterASuccessfulRip) {
  // Set before start_runtime, so the runtime starts with it. Once the runtime is up, a change to
  // the fixture's settings has to be handed over through replace_hotfolder_settings.
  settings.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  start_runtime();
  const std::string path = watched("gone-after.png");
  write_design_png(path);
  deliver(ready_file_for(path));
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); }));
  // With the default handling of the previous test the same run leaves the file in place, so its
  // absence here comes from delete_source alone.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(has_message("[INFO] Hot Folder source delete (successful RIP cleanup): " + normalize_path_text(path)));
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::deleted_source)], 1u);
}

TEST_F(HotFolderAutoRip, TwoImagesOfOnePollAreBothRippedWithoutAnotherTrigger) {
  start_runtime();
  const std::string a = watched("one.png");
  const std::string b = watched("two.png");
  write_design_png(a);
  write_design_png(b);
  // Both files are delivered before the first poll, so one poll finds them together and the second
  // has to wait for the first job or run beside it.
  deliver(ready_file_for(a));
  deliver(ready_file_for(b));
  // Nothing else arrives, resumes or restarts: the completions alone move the queue.
  ASSERT_TRUE(poll_until([&] { return outputs() == 2 && idle(); })) << ::testing::PrintToString(messages());
  // Two starts for two outputs: neither file was ripped twice on the way to an idle queue.
  EXPECT_EQ(script->started_count(), 2);
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
}

TEST_F(HotFolderAutoRip, LetterCaseMakesTwoSourcesAndASecondDeliveryIsADuplicate) {
  // In this mode a file becomes a row but no RIP is queued, so the rows stay in the list and can
  // be counted.
  settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  start_runtime();
  // The two names differ only in letter case and must give two rows, so source paths may not be
  // case-folded before they are compared.
  const std::string lower = watched("a.png");
  const std::string upper = watched("A.png");
  write_design_png(lower);
  write_design_png(upper);
  deliver(ready_file_for(lower));
  deliver(ready_file_for(upper));
  poll_hotfolder(*service);
  ASSERT_EQ(rows_of_kind("file"), 2u);
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());  // add_to_rip makes no intent

  // The row of this path is still in the list, so the repeat is skipped: the duplicate counter
  // goes to 1 while the imported counter stays at 2.
  deliver(ready_file_for(lower));
  poll_hotfolder(*service);
  EXPECT_EQ(rows_of_kind("file"), 2u);
  EXPECT_TRUE(has_message("[INFO] Hot Folder skipped already loaded source: " + normalize_path_text(lower)));
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::dropped_duplicate)], 1u);
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::imported)], 2u);

  // A ready file without any path imports and counts nothing.
  deliver(HotFolderReadyFile{});
  poll_hotfolder(*service);
  EXPECT_EQ(rows_of_kind("file"), 2u);
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::imported)], 2u);
}

TEST_F(HotFolderAutoRip, TheBacklogLimitRefusesTheSecondIntentWhileARipRuns) {
  // With a limit of 1, first.png is already running and no longer takes a place, second.png takes
  // the only one, and third.png is refused. The store then shows one pending intent and one drop
  // by limits.
  settings.max_pending_auto_rip_intents = 1;
  start_runtime();
  script->close_gate();
  deliver_design("first.png");
  ASSERT_TRUE(poll_until([&] { return script->started_count() == 1; }));

  deliver_design("second.png");
  deliver_design("third.png");
  poll_hotfolder(*service);
  EXPECT_EQ(service->hotfolder().store().pending_intents.size(), 1u);
  EXPECT_EQ(service->hotfolder().store().dropped_by_limits_total, 1u);
  const auto& events = service->hotfolder().store().recent_events.events;
  ASSERT_FALSE(events.empty());
  // New events are appended, so the refusal is the last one in the log. Its message carries the
  // limit in force and the title of the refused file.
  EXPECT_EQ(events.back().level, HotFolderEventLevel::warning);
  EXPECT_EQ(events.back().kind, HotFolderEventKind::dropped_invalid);
  EXPECT_EQ(events.back().message, "Hot Folder auto RIP backlog limit reached (1); skipping intent: third.png");

  script->open_gate();
  ASSERT_TRUE(poll_until([&] { return outputs() == 2 && idle(); }));
  // The refused third.png is not taken up once the queue is free again: only the first two files
  // ever reach the runner.
  EXPECT_EQ(script->started_count(), 2);
}

// A finished job is answered in the poll that applies it, once: its row
// leaves, its output is listed and the intent that waited behind it is
// queued in that same poll; the polls after it queue nothing more.
TEST_F(HotFolderAutoRip, AFinishedJobIsAnsweredInItsPollOnceAndTheWaitingIntentGoesThen) {
  start_runtime();
  script->close_gate();
  deliver_design("first.png");
  ASSERT_TRUE(poll_until([&] { return script->started_count() == 1; }));
  deliver_design("second.png");
  poll_hotfolder(*service);
  ASSERT_EQ(service->hotfolder().store().pending_intents.size(), 1u);
  ASSERT_EQ(rows_of_kind("file"), 2u);
  const std::string queued = "[INFO] Hot Folder auto RIP queued (1 job(s)).";
  ASSERT_EQ(count_messages(queued), 1u);

  // Opening the gate applies nothing by itself. The test waits on the job's own future, so the job
  // is finished but unanswered until the single snapshot() below; poll_until could spread the work
  // over several polls and would hide which one did it.
  script->open_gate();
  // Asserted before begin() is dereferenced in the next line, which is valid only while a job is
  // in the map.
  ASSERT_EQ(service->rip_jobs().running().size(), 1u);
  ASSERT_EQ(service->rip_jobs().running().begin()->second.result.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  (void)service->snapshot();
  EXPECT_EQ(outputs(), 1u);
  EXPECT_EQ(rows_of_kind("file"), 1u);
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
  // The count goes from 1 to 2 within that one snapshot: the waiting intent does not need a
  // further poll after the one that applied the finished job.
  EXPECT_EQ(count_messages(queued), 2u) << ::testing::PrintToString(messages());
  // How far the second job has got after one snapshot depends on timing: its check before the RIP
  // may still hold the guard, or the job may already run. Either shows that it is under way.
  EXPECT_TRUE(service->rip_jobs().guard_held() || !service->rip_jobs().running().empty());

  ASSERT_TRUE(poll_until([&] { return outputs() == 2 && idle(); })) << ::testing::PrintToString(messages());
  (void)service->snapshot();
  // One more poll after everything has settled must leave the count at 2, or a finished job would
  // be answered again.
  EXPECT_EQ(count_messages(queued), 2u);
  EXPECT_EQ(script->started_count(), 2);
  EXPECT_TRUE(service->preparation().empty());
}

TEST_F(HotFolderAutoRip, ASourceThatVanishesWhileItsJobRunsLeavesAfterTheJob) {
  start_runtime();
  script->close_gate();
  script->fail_with = "the printer file could not be written";  // so only the deferral takes the row
  const std::string path = watched("vanishing.png");
  write_design_png(path);
  deliver(ready_file_for(path));
  ASSERT_TRUE(poll_until([&] { return script->started_count() == 1; }));
  ASSERT_EQ(rows_of_kind("file"), 1u);
  // Copied while the row exists, because the deferred removals are kept under the row's id and the
  // row is gone by the end.
  const std::string row_id = service->preparation().rows().front().id;

  fs::remove(path);
  // The disappearance is reported by hand under the lexically normal path, which is what ties it
  // to the row. Removing the file alone would not tell the runtime anything in this test.
  deliver_missing(HotFolderMissingSource{kHotFolderSourceImage, lexically_normal_utf8(path), {}});
  poll_hotfolder(*service);
  EXPECT_TRUE(has_message("[INFO] Hot Folder source removal deferred until RIP ends: " + row_id));
  // The row has to outlast the report, since the running job still belongs to it; only a note of
  // the removal is stored for later.
  EXPECT_EQ(rows_of_kind("file"), 1u);
  EXPECT_EQ(service->hotfolder().store().deferred_file_removals.count(row_id), 1u);

  script->open_gate();
  // Idle alone would not be enough: a failed job keeps its row, so the empty list is what shows
  // that the deferred removal was carried out.
  ASSERT_TRUE(poll_until([&] { return idle() && service->preparation().empty(); }));
  EXPECT_TRUE(service->hotfolder().store().deferred_file_removals.empty());
  EXPECT_TRUE(has_message("[INFO] Applying deferred Hot Folder source removal: vanishing.png"));

  // Without a running job the row of a vanished source goes at once.
  const std::string other = watched("other.png");
  write_design_png(other);
  // From here a file gets a row but no job, which gives the case without a running RIP. The
  // runtime is already up, so the changed settings have to be passed to it.
  settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  service->settings().replace_hotfolder_settings(settings);
  deliver(ready_file_for(other));
  poll_hotfolder(*service);
  ASSERT_EQ(rows_of_kind("file"), 1u);
  deliver_missing(HotFolderMissingSource{kHotFolderSourceImage, lexically_normal_utf8(other), {}});
  poll_hotfolder(*service);
  EXPECT_TRUE(service->preparation().empty());
}

TEST_F(HotFolderAutoRip, AnArchiveIsExtractedAsideImportedAsANestAndFinishedWithItsLastRow) {
  settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  start_runtime();
  // The image is made outside the watched folder, so it can enter the list only through the
  // archive.
  const std::string design = (make_temp_dir("zip_parts") / "part.png").string();
  write_design_png(design);
  const std::string bytes = read_whole_file(design);
  ZipFixture zip;
  // Three entries with identical bytes under different names. They must still become three rows,
  // so equal content does not merge the members of an archive.
  for (const char* name : {"x.png", "y.png", "z.png"}) zip.entries.push_back(zip_entry(name, bytes));
  const std::string archive = write_zip_fixture(watched("three.zip"), zip);
  deliver(ready_file_for(archive, kHotFolderSourceZip));
  poll_hotfolder(*service);
  EXPECT_EQ(service->hotfolder().archive_extractions(), 1u);  // not extracted inside the poll
  // The extraction finishes on its own time, and a later poll turns the result into one nest row
  // with three file rows under it.
  ASSERT_TRUE(poll_until([&] { return rows_of_kind("nest_file") == 3; }));
  EXPECT_EQ(rows_of_kind("nest"), 1u);
  EXPECT_TRUE(has_message("[INFO] Hot Folder imported source: " + normalize_path_text(archive)));

  // The ids are collected first because each removal below changes the row list, which must not
  // happen while it is being walked.
  std::vector<std::string> files;
  for (const auto& row : service->preparation().rows()) {
    if (row.kind == "nest_file") files.push_back(row.id);
  }
  // The rows are removed by hand with the reason a successful RIP gives. The archive counts down
  // with them: three rows, then 2 pending, then 1, and only the last removal finalizes the source.
  remove_preparation_row(*service, files[0], "successful RIP cleanup", true);
  EXPECT_TRUE(has_message("[INFO] Hot Folder archive source still has pending item(s) (successful RIP cleanup): 2"));
  remove_preparation_row(*service, files[1], "successful RIP cleanup", true);
  EXPECT_TRUE(has_message("[INFO] Hot Folder archive source still has pending item(s) (successful RIP cleanup): 1"));
  // Two of three members are done and the journal is still empty. An archive marked this early
  // would count as processed while one of its parts had not been printed.
  EXPECT_EQ(read_hotfolder_state_file(hotfolder_state_path()).size(), 0u);
  remove_preparation_row(*service, files[2], "successful RIP cleanup", true);
  // The finalizing message counts the archive as one source and its three members not at all,
  // hence ordinary=0 and archive=1.
  EXPECT_EQ(count_messages("[INFO] Hot Folder source lifecycle finalized (successful RIP cleanup): ordinary=0, "
                           "archive=1, failed=0"),
            1u);
  EXPECT_EQ(read_hotfolder_state_file(hotfolder_state_path()).size(), 1u);  // the archive, marked once
  EXPECT_TRUE(service->preparation().empty());
}

TEST_F(HotFolderAutoRip, OnePollOfManyFilesWritesEachHotFolderFileOnce) {
  settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  start_runtime();
  // The number of files is far above one so that a write per file would be plain to see: 256
  // writes instead of 1 in the differences below.
  for (int i = 0; i < 256; ++i) {
    const std::string path = watched("d" + std::to_string(i) + ".png");
    write_design_png(path, 4);
    deliver(ready_file_for(path));
    // Each file also posts an event, so the history has 256 entries to save in the same poll as
    // the state.
    HotFolderEvent event;
    event.kind = HotFolderEventKind::detected;
    event.message = "Hot Folder detected: " + path;
    service->hotfolder().post_event(event);
  }
  // Starting the runtime may already have written these files, so the counts are taken here and
  // only the difference made by the poll is judged.
  const std::uint64_t state_writes = service->hotfolder().state_writes();
  const std::uint64_t history_writes = service->hotfolder().history_writes();
  poll_hotfolder(*service);
  EXPECT_EQ(rows_of_kind("file"), 256u);
  EXPECT_EQ(service->hotfolder().state_writes() - state_writes, 1u);
  EXPECT_EQ(service->hotfolder().history_writes() - history_writes, 1u);
  // The single write must also be complete: the history read back from disk holds all 256 events,
  // not just those known when the first file was handled.
  std::vector<HotFolderEvent> saved;
  ASSERT_TRUE(load_hotfolder_history(saved));
  EXPECT_EQ(saved.size(), 256u);
  // The counter is addressed by its plain index instead of through counter_index, so this also
  // pins its position in the saved state.
  EXPECT_EQ(parse_hotfolder_runtime_state(hotfolder_runtime_state_path()).counters[1], 256u);
}

// A PNG cut down to its first 20 bytes: the signature and half a header.
std::string write_cut_png(const std::string& path) {
  write_design_png(path);
  // A PNG starts with an 8-byte signature, then 4 bytes of chunk length, 4 of chunk type and 4 of
  // width, which makes 20. The cut therefore falls between width and height: the file still looks
  // like a PNG but has no usable size.
  truncate_file(path, 20);
  return path;
}

// Gives the first match in log order, or null when no message contains the text, so a caller has
// to check the result before using it.
const HotFolderEvent* event_naming(const HotFolderEventLog& log, const std::string& text) {
  for (const auto& event : log.events) {
    if (event.message.find(text) != std::string::npos) return &event;
  }
  return nullptr;
}

TEST_F(HotFolderAutoRip, AnUnreadableFileLeavesTheBatchWithItsCauseAndTheOthersPrint) {
  start_runtime();
  // The broken file stands second, so two good ones follow it and show that the batch goes on
  // after the refusal.
  const std::vector<std::string> names{"good1.png", "bad.png", "good2.png", "good3.png"};
  for (const auto& name : names) {
    if (name == "bad.png") {
      write_cut_png(watched(name));
    } else {
      write_design_png(watched(name));
    }
  }
  for (const auto& name : names) deliver(ready_file_for(watched(name)));
  // Three outputs for four files. Waiting for idle as well makes sure that the broken file's
  // intent is not still holding up the queue.
  ASSERT_TRUE(poll_until([&] { return outputs() == 3 && idle(); })) << ::testing::PrintToString(messages());
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
  EXPECT_TRUE(service->hotfolder().store().intent_keys.empty());

  // Its cause is in the history, the log and on its row, which stays.
  const HotFolderEvent* event = event_naming(service->hotfolder().store().recent_events, "bad.png");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->kind, HotFolderEventKind::dropped_invalid);
  EXPECT_EQ(event->level, HotFolderEventLevel::warning);
  // rfind with a start position of 0 can match only at the very beginning, so this tests for a
  // prefix. The cause in brackets is compared separately further down.
  EXPECT_EQ(event->message.rfind("Hot Folder auto RIP skipped an unreadable file: bad.png (", 0), 0u) << event->message;
  EXPECT_TRUE(has_message("[WARN] " + event->message));
  ASSERT_EQ(rows_of_kind("file"), 1u);
  const qtui::PreparationRow& row = service->preparation().rows().front();
  EXPECT_EQ(row.title, "bad.png");
  EXPECT_TRUE(row.warning);
  // In the words a refused preview leaves on the card, whichever of the
  // refusal and the preview's own failure came last.
  EXPECT_EQ(row.detail_text, "the file ends early");
  EXPECT_EQ(event->message, "Hot Folder auto RIP skipped an unreadable file: bad.png (the file ends early)");

  // Tried once: a later file prints at once and the bad one is not tried again.
  const std::size_t refusals = count_messages("[WARN] " + event->message);
  const std::string later = watched("later.png");
  write_design_png(later);
  deliver(ready_file_for(later));
  ASSERT_TRUE(poll_until([&] { return outputs() == 4 && idle(); })) << ::testing::PrintToString(messages());
  EXPECT_EQ(count_messages("[WARN] " + event->message), refusals);
  // Three good files of the batch and later.png make four starts. The unreadable file never got as
  // far as the runner.
  EXPECT_EQ(script->started_count(), 4);
}

TEST_F(HotFolderAutoRip, AfterARestartTheUnreadableIntentIsDroppedAndTheGoodOnePrints) {
  settings.enabled = true;
  start_runtime();
  service->hotfolder().service()->pause();  // so the intents wait for the restart
  write_cut_png(watched("bad.png"));
  write_design_png(watched("good.png"));
  deliver(ready_file_for(watched("bad.png")));
  deliver(ready_file_for(watched("good.png")));
  poll_hotfolder(*service);
  // While paused, both intents are kept, the one for the cut file included: an intent is not
  // refused when the file is imported, only when the queue gets to it.
  ASSERT_EQ(service->hotfolder().store().pending_intents.size(), 2u);
  // Destroying the service saves the state, and the start_runtime after it loads it again.
  // Together these two calls are the restart.
  service.reset();

  start_runtime();
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << ::testing::PrintToString(messages());
  EXPECT_NE(event_naming(service->hotfolder().store().recent_events, "unreadable file: bad.png"), nullptr);
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
  EXPECT_TRUE(service->hotfolder().store().intent_keys.empty());
  // This second teardown writes the state file anew, so the check below reads exactly what a next
  // start would load.
  service.reset();

  // Nothing of it comes back with the next start.
  const nlohmann::json doc = nlohmann::json::parse(read_whole_file(hotfolder_runtime_state_path()));
  EXPECT_TRUE(doc["pending_intents"].empty()) << doc.dump();
}

using HotFolderStartup = HotFolderRuntimeTest;

TEST_F(HotFolderStartup, EnablingStartsTheServiceOnceAndAMissingFolderDefersTheReconcile) {
  settings.enabled = true;
  start_runtime();
  const std::string shown = normalize_path_text(settings.folder_path);
  EXPECT_TRUE(has_message("[INFO] Hot Folder service started: " + shown));
  EXPECT_EQ(service->runtime_state().status_text(), "Hot Folder running: " + shown);
  // A sync while the service is already running must leave it alone, so the start message is still
  // there only once.
  sync_hotfolder_service_runtime(*service);
  EXPECT_EQ(count_messages("[INFO] Hot Folder service started: " + shown), 1u);
  service.reset();

  // A saved intent for a row that is gone, and a watched folder that is away.
  HotFolderRuntimeState saved;
  HotFolderPendingIntent intent;
  intent.id = "file:77";
  intent.source_snapshot.source_backed = true;
  intent.source_snapshot.normalized_path = watched("gone.png");
  // A fresh time, so that age cannot be a reason for dropping the intent.
  intent.created_at_unix_seconds = current_unix_seconds();
  saved.pending_intents.push_back(intent);
  // Written while no runtime exists. A live one would save its own store over this file when it is
  // torn down.
  ASSERT_TRUE(save_hotfolder_runtime_state_file(saved));
  // A folder below the watched one that is never created, so the start finds its root missing.
  settings.folder_path = (watched_ / "not-there").string();
  start_runtime();
  // The event must appear exactly once, hence the count over the whole log instead of a search for
  // one match.
  std::size_t unavailable = 0;
  for (const auto& event : service->hotfolder().store().recent_events.events) {
    if (event.kind != HotFolderEventKind::path_unavailable) continue;
    ++unavailable;
    EXPECT_EQ(event.level, HotFolderEventLevel::warning);
    EXPECT_EQ(event.message, "Hot Folder startup root unavailable, reconcile deferred: " + settings.folder_path);
  }
  EXPECT_EQ(unavailable, 1u);
  EXPECT_EQ(service->runtime_state().status_text(), "Hot Folder startup reconcile deferred: path unavailable.");
  // The intent survives although neither its row nor its file is there: while the folder is away,
  // a missing file does not show that the source is gone.
  EXPECT_EQ(service->hotfolder().store().pending_intent_total(), 1u);
  // A held guard would mean that a RIP was being prepared, which must not happen for an intent
  // that could not be reconciled.
  EXPECT_FALSE(service->rip_jobs().guard_held());
}

TEST_F(HotFolderStartup, TheStateFileCarriesTheStoreAcrossARestart) {
  start_runtime();
  HotFolderPendingIntent intent;
  intent.id = "nest:5";
  intent.kind = HotFolderIntentKind::nest;
  intent.source_snapshot.source_backed = true;
  // The path is set first only to name the file to write. The snapshot is then replaced by the
  // identity read from disk, which is why the file has to exist before source_identity_for_path is
  // called.
  intent.source_snapshot.normalized_path = watched("kept.png");
  write_design_png(intent.source_snapshot.normalized_path);
  intent.source_snapshot = rt::source_identity_for_path(intent.source_snapshot.normalized_path);
  intent.created_at_unix_seconds = current_unix_seconds();
  // Put straight into the unresolved list, so the queue cannot act on the intent before the
  // teardown saves it.
  service->hotfolder().update_store([&](HotFolderRuntimeStore& store) { store.unresolved_intents.push_back(intent); });
  service->hotfolder().defer_file_removal("file:3", intent.source_snapshot);
  // 45 outputs are recorded but only the latest 40 are kept: 0 to 4 fall out, so after the restart
  // the list begins with /out/5.prn.
  for (int i = 0; i < 45; ++i) {
    persist_hotfolder_state_after_rip(*service, {"/out/" + std::to_string(i) + ".prn"}, "job", i % 2 == 0);
  }
  service.reset();  // the teardown saves

  const nlohmann::json doc = nlohmann::json::parse(read_whole_file(hotfolder_runtime_state_path()));
  // The number of top-level fields is pinned, so a field added to or dropped from the state file
  // has to be matched here.
  EXPECT_EQ(doc.size(), 7u);
  EXPECT_EQ(doc["recent_resolved_outputs"].size(), 40u);
  ASSERT_EQ(doc["deferred_file_removals"].size(), 1u);
  // defer_file_removal was given no time, and the saved entry carries the same time as the save
  // itself.
  EXPECT_EQ(doc["deferred_file_removals"][0]["created_at_unix_seconds"], doc["saved_at_unix_seconds"]);

  start_runtime();
  // The row is not there: the intent stays unresolved; the removal's source
  // is present again, so the removal is dropped.
  EXPECT_EQ(service->hotfolder().store().unresolved_intents.size(), 1u);
  EXPECT_EQ(service->hotfolder().store().restore_unresolved, 1);
  EXPECT_TRUE(service->hotfolder().store().deferred_file_removals.empty());
  EXPECT_EQ(service->hotfolder().store().restore_dropped_invalid, 1);
  ASSERT_EQ(service->hotfolder().store().recent_resolved_outputs.size(), 40u);
  EXPECT_EQ(service->hotfolder().store().recent_resolved_outputs.front().output_path, "/out/5.prn");
}

TEST_F(HotFolderStartup, ARestoredHotFolderRowIsStillItsSourceAndAnIntentForItIsRequeued) {
  settings.enabled = true;
  settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  start_runtime();
  const std::string path = watched("kept.png");
  write_design_png(path);
  deliver(ready_file_for(path));
  poll_hotfolder(*service);
  ASSERT_EQ(rows_of_kind("file"), 1u);
  const std::string row_id = service->preparation().rows().front().id;
  HotFolderPendingIntent intent;
  intent.id = row_id;
  // The snapshot is taken from the row, not built from the path, so the intent names the source
  // exactly as the list knows it.
  intent.source_snapshot = source_identity_for_row(*service, service->preparation().rows().front());
  ASSERT_TRUE(enqueue_hotfolder_intent(*service, intent, "kept"));
  HotFolderPendingIntent as_nest = intent;
  as_nest.kind = HotFolderIntentKind::nest;  // names a file row: never queued for it
  ASSERT_TRUE(enqueue_hotfolder_intent(*service, as_nest, "kept"));
  // The same id was accepted a moment ago with the nest kind, but the same id with the same kind
  // is refused. Both id and kind therefore decide what counts as already pending.
  EXPECT_FALSE(enqueue_hotfolder_intent(*service, intent, "kept"));  // already pending
  EXPECT_EQ(service->hotfolder().store().counters[counter_index(HotFolderCounterKind::dropped_duplicate)], 1u);
  service->hotfolder().service()->pause();  // so the intents wait for the restart
  service.reset();

  start_runtime();
  ASSERT_EQ(rows_of_kind("file"), 1u);
  // The row has to come back with its link to the source file. A row restored without it could not
  // be matched to the saved intent.
  ASSERT_EQ(collect_source_backed_rows(*service).size(), 1u);
  // The restore ran before the list came back, so both intents were
  // unresolved then; the reconcile requeued the file row's and started it,
  // and kept the nest one unresolved.
  EXPECT_EQ(service->hotfolder().store().restore_unresolved, 2);
  ASSERT_EQ(service->hotfolder().store().unresolved_intents.size(), 1u);
  EXPECT_EQ(service->hotfolder().store().unresolved_intents[0].kind, HotFolderIntentKind::nest);
  EXPECT_TRUE(has_message("[INFO] Hot Folder auto RIP queued (1 job(s))."));
  ASSERT_FALSE(service->hotfolder().store().recent_events.events.empty());
  // The summary is looked for anywhere in the log, so other events of the start may come before or
  // after it.
  bool summary = false;
  for (const auto& event : service->hotfolder().store().recent_events.events) {
    summary = summary || event.message == "Hot Folder runtime restore: queued=0, unresolved=2, startup requeued=1.";
  }
  EXPECT_TRUE(summary);
  // Two intents were saved but only one output appears: the one kept as a nest never starts a job
  // for the file row.
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); }));
  EXPECT_TRUE(service->preparation().empty());
}

// A close while an automatic RIP runs stops it; the next start rips the file.
TEST_F(HotFolderStartup, AnAutomaticRipStoppedByTheCloseIsTakenUpAgainAtTheNextStart) {
  settings.enabled = true;
  // No settling time, so the service's own scan can take the file up without a wait. This test
  // delivers nothing by hand.
  settings.settle_seconds = 0;
  // Closed before the start, so the job cannot finish ahead of the close, however quickly the scan
  // finds the file.
  script->close_gate();
  start_runtime();
  const std::string path = watched("closing.png");
  write_design_png(path);
  ASSERT_TRUE(scan_until([&] { return script->started_count() == 1; })) << ::testing::PrintToString(messages());
  service.reset();  // the close cancels the waiting stand-in
  const nlohmann::json doc = nlohmann::json::parse(read_whole_file(hotfolder_runtime_state_path()));
  // A running job's intent is not among the pending ones, as the backlog test shows. The save at
  // the close therefore has to put it back, or the next start would know nothing of the
  // interrupted RIP.
  ASSERT_EQ(doc["pending_intents"].size(), 1u) << doc.dump();

  script->open_gate();
  start_runtime();
  // The script outlives the service, so the start cut off by the close still counts: two starts,
  // but only one output.
  ASSERT_TRUE(scan_until([&] { return script->started_count() == 2 && idle() && service->preparation().empty(); }))
      << ::testing::PrintToString(messages());
  EXPECT_EQ(outputs(), 1u);
  // The lookup takes path, size, write time and content signature together, so the entry must
  // describe the file as it now lies on disk and not just its name.
  EXPECT_TRUE(read_hotfolder_state_file(hotfolder_state_path())
                  .contains(lexically_normal_utf8(path), fs::file_size(path),
                            rt::source_identity_for_path(path).last_write_unix_seconds,
                            rt::source_identity_for_path(path).content_signature));
}

// A crash while an automatic RIP runs: the list as the program saved it
// while running, and the records as they were then, come back at the next
// start; the file is ripped once.
TEST_F(HotFolderStartup, AnAutomaticRipCutShortByACrashIsTakenUpAgainAtTheNextStart) {
  settings.enabled = true;
  settings.settle_seconds = 0;
  script->close_gate();
  start_runtime();
  const std::string path = watched("crashing.png");
  write_design_png(path);
  ASSERT_TRUE(scan_until([&] { return script->started_count() == 1; })) << ::testing::PrintToString(messages());
  // The save the running program makes a few seconds after the list changed.
  const auto now = service->hooks().steady_clock_now() + std::chrono::minutes(1);
  service->hooks().steady_clock_now = [now] { return now; };
  rt::save_workspace_session_when_due(*service);
  // The save is handed to a writer, so it has to be flushed before the folder is copied; otherwise
  // the copy could hold the list as it was earlier.
  ASSERT_TRUE(service->session_writer().flush());
  // What a crash leaves: the settings folder as it is now, not as the close
  // would write it.
  const fs::path folder = fs::path(hotfolder_runtime_state_path()).parent_path();
  // Copied while the job is still running, so the copy has none of what an orderly close adds.
  const fs::path kept = make_temp_dir("crash_snapshot");
  fs::copy(folder, kept, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  service.reset();
  // The reset above has saved into this folder. It is emptied first because copying over it would
  // leave behind any file that only the close had written.
  fs::remove_all(folder);
  fs::copy(kept, folder, fs::copy_options::recursive);

  script->open_gate();
  start_runtime();
  // As after a close, the two starts are the interrupted one and its repeat, and only the repeat
  // gives an output.
  ASSERT_TRUE(scan_until([&] { return script->started_count() == 2 && idle() && service->preparation().empty(); }))
      << ::testing::PrintToString(messages());
  EXPECT_EQ(outputs(), 1u);
}

using HotFolderDialog = HotFolderRuntimeTest;

TEST_F(HotFolderDialog, OperationsReportTheirTextsAndNeverThrow) {
  settings.enabled = true;
  start_runtime();
  HotFolderDialogOps ops = make_runtime_hotfolder_dialog_ops(*service);
  EXPECT_EQ(ops.diagnostics().recent_events_text, "No Hot Folder events yet.");
  EXPECT_TRUE(ops.diagnostics().running);

  // The size before the call shows that at least three messages are new, and also guards the end()
  // - 3 below against too short a list.
  const std::size_t first = messages().size();
  std::string error;
  ASSERT_TRUE(ops.reset_runtime_diagnostics(&error)) << error;
  // Kept in one variable so that both iterators of the comparison below belong to the same vector.
  const auto all = messages();
  ASSERT_GE(all.size(), first + 3);
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{"[INFO] Hot Folder telemetry counters reset.",
                                      "[INFO] Hot Folder performance stats reset.",
                                      "[INFO] Hot Folder runtime diagnostics reset."}));

  ASSERT_TRUE(ops.pause_service(&error));
  EXPECT_EQ(service->runtime_state().status_text(), "Hot Folder paused.");
  EXPECT_TRUE(ops.pause_service(&error));  // already paused: nothing more
  // A refused operation returns false and puts its reason into error; it does not throw and does
  // not resume the service by itself.
  EXPECT_FALSE(ops.scan_now(&error));
  EXPECT_EQ(error, "Hot Folder service is paused.");
  ASSERT_TRUE(ops.resume_service(&error));
  EXPECT_EQ(service->runtime_state().status_text(), "Hot Folder resumed.");

  // Gives the flush something to do, so the refusal below can only come from the running job.
  service->hotfolder().defer_file_removal("file:1", SourceIdentitySnapshot{});
  // A bare entry without a worker or a result: being in the running map is enough to count as an
  // active RIP.
  rt::ActiveRipJob running;
  running.queue_row_id = "queue:9";
  service->rip_jobs().add_running(std::move(running));
  error.clear();
  EXPECT_FALSE(ops.flush_deferred_removals(&error));
  EXPECT_EQ(error, "Cannot flush deferred removals while RIP is active.");
  // The made-up job has to go before the remaining operations, which are meant to run with no RIP
  // active.
  service->rip_jobs().drop_all_running();

  // Zero turns the limit off. The operation then refuses, rather than treating every intent as
  // older than 0 seconds.
  service->settings().update_hotfolder_settings([&](HotFolderSettings& s) { s.stale_intent_ttl_seconds = 0; });
  EXPECT_FALSE(ops.drop_stale_intents(&error));
  EXPECT_EQ(error, "Stale intent TTL is disabled (0 seconds).");
  // With a limit of 60 seconds, the intent aged 61 is dropped and the one aged 55 stays. The gap
  // of five seconds keeps a slow run from pushing the second one over the limit.
  service->settings().update_hotfolder_settings([&](HotFolderSettings& s) { s.stale_intent_ttl_seconds = 60; });
  HotFolderPendingIntent old;
  old.id = "file:1";
  old.created_at_unix_seconds = current_unix_seconds() - 61;
  service->hotfolder().queue_intent(old);
  HotFolderPendingIntent edge = old;
  edge.id = "file:2";
  edge.created_at_unix_seconds = current_unix_seconds() - 55;
  // One intent lies in the pending list and one in the unresolved list. The message reports 1
  // dropped, and the younger intent is still unresolved afterwards.
  service->hotfolder().update_store([&](HotFolderRuntimeStore& store) { store.unresolved_intents.push_back(edge); });
  ASSERT_TRUE(ops.drop_stale_intents(&error));
  EXPECT_TRUE(has_message("[INFO] Hot Folder stale intents dropped by operator: 1."));
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
  EXPECT_TRUE(service->hotfolder().store().intent_keys.empty());
  EXPECT_EQ(service->hotfolder().store().unresolved_intents.size(), 1u);

  ASSERT_TRUE(ops.clear_processed_journal(&error)) << error;
  EXPECT_TRUE(has_message("[INFO] Hot Folder processed journal cleared."));
  ASSERT_TRUE(ops.prune_managed_cache(&error)) << error;
  EXPECT_TRUE(has_message("[INFO] Managed imports prune result: removed 0 tmp dir(s), 0 archive dir(s)."));

  // A custom folder that is switched on but empty must show up as invalid in the diagnostics, not
  // as an empty path.
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.custom_output_folder_enabled = true;
    s.custom_output_folder_path.clear();
  });
  const auto diagnostics = collect_hotfolder_runtime_diagnostics(
      service->hotfolder(), service->settings().hotfolder_settings(), service->settings().rip_settings());
  EXPECT_EQ(diagnostics.output_policy.effective_output_folder, "(invalid: empty custom folder)");
  HotFolderEvent odd;
  // The bytes FF and FE never occur in valid UTF-8, and nlohmann's dump throws on such text by
  // default. The snapshot has to come out all the same.
  odd.message = "name \xFF\xFE";
  service->hotfolder().add_event(odd, 5);
  const std::string json = ops.operational_snapshot_json();
  EXPECT_NE(json.find("\"schema_name\": \"qor.hotfolder.operational_snapshot\""), std::string::npos);
  EXPECT_EQ(ops.status_report_text().rfind("Hot Folder Operational Snapshot\n", 0), 0u);

  // Stopped and paused are told apart: the same scan_now call now fails with a different reason
  // than it did above.
  service->hotfolder().service()->stop();
  EXPECT_FALSE(ops.scan_now(&error));
  EXPECT_EQ(error, "Hot Folder service is not running.");
}

}  // namespace
}  // namespace qor::test
