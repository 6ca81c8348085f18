/*
 * Checks how the runtime state collects what the GUI shows and passes it on. Each test builds its
 * own state, changes it through its methods or fields and reads it back through messages, events
 * or a filled snapshot. A pushed message goes into a bounded ring and the log and is published as
 * a numbered event to the observers; filling a snapshot joins the ring into the log text and puts
 * plain words in place of fixed ones. Selections publish nothing, and changes between the areas
 * wait in a record of their own until they are taken.
 */
#include "gui/runtime/runtime_state.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using qor::gui::runtime::make_runtime_notice;
using qor::gui::runtime::ProductGuiRuntimeEvent;
using qor::gui::runtime::ProductGuiRuntimeState;
using qor::qtui::MainWindowSnapshot;
using qor::qtui::QueueRow;

QueueRow queue_row(const std::string& id, bool selected = false) {
  QueueRow row;
  row.id = id;
  row.selected = selected;
  return row;
}

// selection_empty starts false although nothing is selected: it records that a selection was
// cleared, as the PreparationSelection test shows, and not that the set happens to be empty.
TEST(RuntimeState, StartsWithItsInitialValues) {
  const ProductGuiRuntimeState state;
  EXPECT_TRUE(state.tcp_auto_send);
  EXPECT_TRUE(state.state_flag_c);
  EXPECT_FALSE(state.selection_empty || state.state_flag_b || state.notice_pending);
  EXPECT_FALSE(state.hotfolder_pdf_auto_nest_pages || state.hotfolder_archive_auto_rip);
  EXPECT_EQ(state.rows_revision, 0u);
  EXPECT_EQ(state.history_count, 0u);
  EXPECT_TRUE(state.status_text().empty());
  EXPECT_TRUE(state.messages().empty());
  EXPECT_TRUE(state.events().empty());
}

// One message more than the ring holds pushes out the oldest, m1, and leaves m2 to m801 in order.
TEST(RuntimeState, MessageRingKeepsTheNewest800) {
  ProductGuiRuntimeState state;
  for (int i = 1; i <= 801; ++i) state.push_message("m" + std::to_string(i));
  const auto messages = state.messages();
  ASSERT_EQ(messages.size(), 800u);
  EXPECT_EQ(messages.front(), "m2");
  EXPECT_EQ(messages.back(), "m801");
  MainWindowSnapshot snapshot;
  state.fill_snapshot(snapshot);
  // rfind with position 0 can match only at the start, so this is a prefix test: the log text must
  // begin with the oldest message kept.
  EXPECT_EQ(snapshot.log_text.rfind("m2\nm3\n", 0), 0u);
  // The last five characters are the line break and "m801", which also shows that no line break
  // follows the last message.
  EXPECT_EQ(snapshot.log_text.substr(snapshot.log_text.size() - 5), "\nm801");
}

// The log file keeps every line the log pane shows, RIP and send results
// included, at the level its prefix names.
TEST(RuntimeState, EveryMessageOfThePaneReachesTheLog) {
  // In place before the first message is pushed, so the capture holds one entry for each case.
  qor::test::LogCapture log;
  ProductGuiRuntimeState state;
  // The tags WARN, ERROR and INFO become the level and are cut from the text, as the log writes a
  // level tag itself. OK names no level, so that line goes out as info with its tag kept, and a
  // line without a tag is info too.
  const struct {
    const char* line;
    qor::LogLevel level;
    const char* logged;  // after the log's own level tag
  } cases[] = {
      {"[OK] RIP completed: /out/logo-7_1.prt", qor::LogLevel::info, "[OK] RIP completed: /out/logo-7_1.prt"},
      {"[OK] RIP output sent to printer: logo-7_1.prt", qor::LogLevel::info,
       "[OK] RIP output sent to printer: logo-7_1.prt"},
      {"[WARN] RIP failed: disk full", qor::LogLevel::warn, "RIP failed: disk full"},
      {"[ERROR] RIP output send failed: refused", qor::LogLevel::error, "RIP output send failed: refused"},
      {"[INFO] RIP cancelled: logo-7.png", qor::LogLevel::info, "RIP cancelled: logo-7.png"},
      {"plain line", qor::LogLevel::info, "plain line"},
  };
  for (const auto& c : cases) state.push_message(c.line);
  const auto entries = log.entries();
  // Stops the test on a differing count, since the loop below uses one index for both the entries
  // and the table.
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].message, cases[i].logged);
    EXPECT_EQ(entries[i].level, cases[i].level) << cases[i].line;
  }
  EXPECT_EQ(state.messages().size(), std::size(cases));
}

// The operator reads plain words where a message has a fixed developer's
// text: the log pane and a RIP output row's detail show them, while the ring
// and the log file keep the fixed text word for word.
TEST(RuntimeState, ThePaneAndTheRowsShowPlainWordsAndTheLogFileKeepsTheFixedText) {
  // Each pair gives the text as pushed and as the pane shows it. Only the fixed phrase is
  // replaced, so file names, byte counts and paths around it survive. The two lifecycle lines show
  // that failures are mentioned only when there are some, and the last pair that a line without a
  // fixed phrase passes unchanged.
  const struct {
    const char* fixed;
    const char* shown;
  } cases[] = {
      {"[WARN] Could not read selected source metadata: a.png (the file ends early)",
       "[WARN] Some selected designs cannot be read: a.png (the file ends early)"},
      {"[WARN] RIP completed: /out/n.prt; 1 design(s) left out: ape.png (polygon bounds exceed sheet constraints).",
       "[WARN] RIP completed: /out/n.prt; 1 design(s) left out: ape.png (too wide for the sheet in every orientation)."},
      {"[INFO] Hot Folder source lifecycle finalized (successful RIP cleanup): ordinary=1, archive=0, failed=0",
       "[INFO] Hot Folder sources finished after the RIP: 1 file(s), 0 archive(s)."},
      {"[INFO] Hot Folder source lifecycle finalized (manual remove): ordinary=2, archive=1, failed=1",
       "[INFO] Hot Folder sources finished after their removal from the list: 2 file(s), 1 archive(s), 1 could not "
       "be finished."},
      {"[OK] What's New dialog completed.", "[OK] What's New closed."},
      {"[OK] Update dialog completed.", "[OK] Update dialog closed."},
      {"[ERROR] RIP output send failed after 65,536 of 120,000 bytes: send: Connection reset by peer (104)",
       "[ERROR] RIP output send failed after 65,536 of 120,000 bytes: send: the printer closed the connection"},
      {"[ERROR] RIP output send failed: connect: Connection refused (111)",
       "[ERROR] RIP output send failed: connect: the printer refused the connection"},
      {"[WARN] logo.png: damaged PNG: the data ends early", "[WARN] logo.png: the file ends early"},
      {"[INFO] Hot Folder service started: /srv/hot", "[INFO] Hot Folder service started: /srv/hot"},
  };
  qor::test::LogCapture log;
  ProductGuiRuntimeState state;
  std::string fixed_joined;
  std::string shown_joined;
  for (const auto& c : cases) {
    state.push_message(c.fixed);
    // The line break goes in front of every line but the first, as in the log text, so the joined
    // strings can be compared whole.
    fixed_joined += (fixed_joined.empty() ? "" : "\n") + std::string(c.fixed);
    shown_joined += (shown_joined.empty() ? "" : "\n") + std::string(c.shown);
  }
  // An output row gets the same wording in both its detail and its status reason. In the reason
  // the phrase stands at the front: its error number goes away with it, while " after 4,096 bytes"
  // behind it stays.
  qor::qtui::QueueRow failed;
  failed.id = "ripout:1";
  failed.status = "Failed";
  failed.detail = "damaged PNG: the data ends early";
  failed.status_reason = "Connection reset by peer (104) after 4,096 bytes";
  MainWindowSnapshot snapshot;
  // The row is placed in the snapshot and not in the state: fill_snapshot rewords the rows it
  // finds there.
  snapshot.ready_output_rows = {failed};
  state.fill_snapshot(snapshot);
  EXPECT_EQ(snapshot.log_text, shown_joined);
  ASSERT_EQ(snapshot.ready_output_rows.size(), 1u);
  EXPECT_EQ(snapshot.ready_output_rows[0].detail, "the file ends early");
  EXPECT_EQ(snapshot.ready_output_rows[0].status_reason, "the printer closed the connection after 4,096 bytes");
  std::string ring;
  // The ring is read after the snapshot was filled, which shows that the rewording worked on
  // copies and left the stored messages alone.
  for (const auto& line : state.messages()) ring += (ring.empty() ? "" : "\n") + line;
  EXPECT_EQ(ring, fixed_joined);
  const auto logged = log.entries();
  ASSERT_EQ(logged.size(), std::size(cases));
  for (std::size_t i = 0; i < logged.size(); ++i) {
    // Looks for the message without its own tag, by skipping past the first "] ", because the
    // logged line may carry a level tag of the log in its place. The search is for a part of the
    // line, so whatever the log puts in front does not matter.
    EXPECT_NE(logged[i].line.find(std::string(cases[i].fixed).substr(std::string(cases[i].fixed).find("] ") + 2)),
              std::string::npos)
        << logged[i].line;
  }
}

// Numbers start at 1 and belong to the event, not to its place in the queue. After 513 events
// number 1 has dropped out, the queue runs from 2 to 513, and the next event gets 514; a reader
// can thus tell from a gap that it missed some.
TEST(RuntimeState, EventQueueKeepsTheNewest512AndNumbersOn) {
  ProductGuiRuntimeState state;
  for (int i = 0; i < 513; ++i) state.publish(ProductGuiRuntimeEvent{});
  const auto events = state.events();
  ASSERT_EQ(events.size(), 512u);
  EXPECT_EQ(events.front().sequence, 2u);
  EXPECT_EQ(events.back().sequence, 513u);
  EXPECT_EQ(state.publish(ProductGuiRuntimeEvent{}).sequence, 514u);
}

// A line break is added only once the joined text is no longer empty. For "", "a", "", "b" the
// first message leaves no trace, then the text grows to "a", "a\n" and "a\n\nb". Empty messages at
// the front vanish, while later ones show as blank lines.
TEST(RuntimeState, LogTextJoinsMessagesAndKeepsAGivenText) {
  struct Case {
    std::vector<std::string> messages;
    std::string joined;
  };
  const Case cases[] = {
      {{"", "a", "", "b"}, "a\n\nb"},
      {{"", ""}, ""},
      {{}, ""},
      {{"a", ""}, "a\n"},
  };
  for (const Case& c : cases) {
    ProductGuiRuntimeState state;
    for (const auto& m : c.messages) state.push_message(m);
    MainWindowSnapshot snapshot;
    state.fill_snapshot(snapshot);
    EXPECT_EQ(snapshot.log_text, c.joined);
  }
  ProductGuiRuntimeState state;
  state.push_message("ring");
  MainWindowSnapshot snapshot;
  // A log text that the caller has already put in the snapshot wins over the ring.
  snapshot.log_text = "given";
  state.fill_snapshot(snapshot);
  EXPECT_EQ(snapshot.log_text, "given");
}

// With an empty selected set the flags and the current id built into the snapshot stay as they
// are. Once the set holds an id it decides for every row, so rows 1 and 3 lose their flag and row
// 2 gains it.
TEST(RuntimeState, OutputSelectionFlagsFollowOnlyANonEmptySet) {
  MainWindowSnapshot built;
  built.ready_output_rows = {queue_row("ripout:1", true), queue_row("ripout:2"), queue_row("ripout:3", true)};
  built.current_ready_output_id = "ripout:1";

  ProductGuiRuntimeState state;
  // Both halves work on a copy of the same built snapshot, as fill_snapshot changes what it is
  // given.
  MainWindowSnapshot kept = built;
  state.fill_snapshot(kept);
  EXPECT_TRUE(kept.ready_output_rows[0].selected);
  EXPECT_FALSE(kept.ready_output_rows[1].selected);
  EXPECT_TRUE(kept.ready_output_rows[2].selected);
  EXPECT_EQ(kept.current_ready_output_id, "ripout:1");

  state.selected_output_ids = {"ripout:2"};
  state.current_output_id = "ripout:2";
  MainWindowSnapshot filled = built;
  state.fill_snapshot(filled);
  EXPECT_FALSE(filled.ready_output_rows[0].selected);
  EXPECT_TRUE(filled.ready_output_rows[1].selected);
  EXPECT_FALSE(filled.ready_output_rows[2].selected);
  EXPECT_EQ(filled.current_ready_output_id, "ripout:2");
}

// Nine calls leave eight events, because setting the install flag to the value it already has
// publishes nothing. The kind numbers are spelled out here, so renumbering them in the state fails
// this test.
TEST(RuntimeState, PublishersFillTheirEvents) {
  ProductGuiRuntimeState state;
  state.set_ai_pack_install_inflight(true);
  state.set_ai_pack_install_inflight(true);
  state.set_ai_pack_install_inflight(false);
  // An empty last argument leaves the event's lines empty; the next call passes "fp", which
  // becomes its single line and remains in the state as the latest history detail.
  state.record_history("Imported", "/in/a.png", "");
  state.record_history("Imported", "/in/b.zip", "fp");
  state.set_update_status("checking", "Checking for updates...", true);
  state.post_notice(make_runtime_notice("product_gui_runtime.x", "Title", "Body"));
  state.set_status_text("Ready");
  state.push_message("line");

  const auto events = state.events();
  // Stops here on a differing count, so that the indexes below stay within the list.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].kind, 15);
  EXPECT_EQ(events[0].detail, "background_ai_pack_install_inflight");
  EXPECT_EQ(events[1].detail, "background_ai_pack_install_idle");
  EXPECT_EQ(events[2].kind, 13);
  EXPECT_EQ(events[2].text, "Imported");
  EXPECT_EQ(events[2].key, "/in/a.png");
  EXPECT_EQ(events[2].detail, "history");
  EXPECT_TRUE(events[2].lines.empty());
  EXPECT_EQ(events[3].lines, std::vector<std::string>{"fp"});
  EXPECT_EQ(events[4].kind, 12);
  EXPECT_EQ(events[4].detail, "checking");
  EXPECT_EQ(events[4].text, "Checking for updates...");
  // A notice and a plain status text share kind 1. Observers have to look at has_notice to tell
  // them apart; the text of a notice event is its body.
  EXPECT_EQ(events[5].kind, 1);
  EXPECT_TRUE(events[5].has_notice);
  EXPECT_TRUE(events[5].key.empty());
  EXPECT_EQ(events[5].text, "Body");
  EXPECT_EQ(events[5].notice.code, "product_gui_runtime.x");
  EXPECT_EQ(events[6].kind, 1);
  EXPECT_FALSE(events[6].has_notice);
  EXPECT_EQ(events[6].text, "Ready");
  EXPECT_EQ(events[7].kind, 0);
  EXPECT_EQ(events[7].text, "line");

  EXPECT_EQ(state.history_count, 2u);
  EXPECT_EQ(state.history_detail, "fp");
  EXPECT_TRUE(state.update_in_progress);
  EXPECT_EQ(state.update_status_text, "Checking for updates...");
  EXPECT_TRUE(state.notice_pending);
  EXPECT_EQ(state.notice.title, "Title");
  EXPECT_FALSE(state.notice.flag_a || state.notice.flag_b);
  EXPECT_EQ(state.status_text(), "Ready");
}

// Observers are called in the order they subscribed, and a publication made inside one runs its
// whole round at once. The second observer therefore hears "inner" before "outer", so observers
// must not take the order of calls for the order of publishing.
TEST(RuntimeState, ObserversRunInIdOrderOutsideTheLock) {
  ProductGuiRuntimeState state;
  std::vector<std::string> calls;
  // The returned id is kept for unsubscribing. The observer publishes only on "outer"; without
  // that condition its own message would call it again without end.
  const auto first = state.subscribe([&](const ProductGuiRuntimeEvent& e) {
    calls.push_back("first:" + e.text);
    // Publishing from inside an observer must not deadlock.
    if (e.text == "outer") state.push_message("inner");
  });
  state.subscribe([&](const ProductGuiRuntimeEvent& e) { calls.push_back("second:" + e.text); });
  state.push_message("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:outer", "first:inner", "second:inner", "second:outer"}));
  EXPECT_TRUE(state.unsubscribe(first));
  // A second removal of the same id reports false and does no harm to the observer that is left.
  EXPECT_FALSE(state.unsubscribe(first));
  calls.clear();
  state.push_message("later");
  EXPECT_EQ(calls, std::vector<std::string>{"second:later"});
}

// The exception travels through publish to the caller, and observers further down the order are
// not called for that event. The event itself is stored before the round begins, so it remains in
// the queue.
TEST(RuntimeState, AThrowingObserverEndsTheRoundAfterTheEventIsKept) {
  ProductGuiRuntimeState state;
  bool later_called = false;
  state.subscribe([](const ProductGuiRuntimeEvent&) { throw std::runtime_error("observer"); });
  state.subscribe([&](const ProductGuiRuntimeEvent&) { later_called = true; });
  EXPECT_THROW(state.publish(ProductGuiRuntimeEvent{}), std::runtime_error);
  EXPECT_FALSE(later_called);
  EXPECT_EQ(state.events().size(), 1u);
}

// Recording copies the rows, the preview title and a few fields of the first sheet into the state,
// raises the revision and publishes one event that names the rows.
TEST(RuntimeState, RecordSnapshotRowsKeepsRowsAndTheFirstSheet) {
  ProductGuiRuntimeState state;
  // The recorded output target comes from this field of the state, not from the snapshot passed
  // in, so it has to be set before the recording.
  state.output_target_text = "tcp";
  MainWindowSnapshot snapshot;
  snapshot.queue_rows = {queue_row("queue:1"), queue_row("queue:2")};
  snapshot.ready_output_rows = {queue_row("ripout:7")};
  snapshot.current_ready_output_sendable = true;
  snapshot.preview_title = "Nest 1";
  qor::qtui::PreviewSheet sheet;
  sheet.id = "sheet-1";
  sheet.content_signature = 77;
  sheet.source_anchor_key = "anchor";
  snapshot.preview_sheets.push_back(sheet);
  state.record_snapshot_rows(snapshot);

  EXPECT_EQ(state.rows_revision, 1u);
  ASSERT_EQ(state.queue_rows.size(), 2u);
  EXPECT_EQ(state.recorded_output_target, "tcp");
  EXPECT_TRUE(state.recorded_output_sendable);
  EXPECT_EQ(state.recorded_preview_title, "Nest 1");
  EXPECT_TRUE(state.recorded_has_preview_sheets);
  EXPECT_EQ(state.recorded_first_sheet_text, "sheet-1");
  EXPECT_EQ(state.recorded_first_sheet_caption, "anchor");
  EXPECT_EQ(state.recorded_first_sheet_value, 77u);
  const auto events = state.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 9);
  // The ids of the queue rows come first, those of the ready outputs after them, each group in its
  // own order.
  EXPECT_EQ(events[0].lines, (std::vector<std::string>{"queue:1", "queue:2", "ripout:7"}));

  // An empty snapshot is recorded like any other: the revision still rises, and the fields taken
  // from the earlier sheet are reset, so nothing of "sheet-1" lingers.
  state.record_snapshot_rows(MainWindowSnapshot{});
  EXPECT_EQ(state.rows_revision, 2u);
  EXPECT_FALSE(state.recorded_has_preview_sheets);
  EXPECT_TRUE(state.recorded_first_sheet_text.empty());
  EXPECT_TRUE(state.recorded_first_sheet_caption.empty());
  EXPECT_EQ(state.recorded_first_sheet_value, 0u);
  EXPECT_TRUE(state.queue_rows.empty());
}

TEST(RuntimeState, PreparationSelection) {
  ProductGuiRuntimeState state;
  // Set directly, to show that clearing also resets this id, which the call below does not take as
  // an argument.
  state.selection_extra_id = "file:9";
  state.set_preparation_selection({"nest:1", "file:2"}, "nest:1", "file:2", false);
  EXPECT_EQ(state.selected_preparation_ids.size(), 2u);
  EXPECT_EQ(state.selection_first_nest_id, "nest:1");
  state.clear_preparation_selection();
  EXPECT_TRUE(state.selection_empty);
  EXPECT_TRUE(state.selected_preparation_ids.empty());
  EXPECT_TRUE(state.selection_first_nest_id.empty() && state.selection_first_id.empty() &&
              state.selection_extra_id.empty());
  // Selecting again after a clear has to turn selection_empty off, or the cleared state would
  // outlast the new selection.
  state.set_preparation_selection({"file:3"}, "", "file:3", false);
  EXPECT_FALSE(state.selection_empty);

  state.current_output_id = "ripout:1";
  state.selected_output_ids = {"ripout:1"};
  state.clear_output_selection();
  EXPECT_TRUE(state.current_output_id.empty() && state.selected_output_ids.empty());
  EXPECT_TRUE(state.events().empty());  // selections publish nothing
}

// The record of changes between the areas: each kind is told once per take
// with every id noted for it, in answer order, and a take leaves nothing.
TEST(RuntimeState, ChangesNotedBeforeATakeAreToldOnceByKindWithTheirIds) {
  using qor::gui::runtime::RuntimeChange;
  using Ids = std::set<std::string>;
  // One call to note: the kind with the ids passed along, where an empty set stands for a call
  // without ids.
  struct Note {
    RuntimeChange kind;
    Ids ids;
  };
  struct Case {
    const char* what;
    std::vector<Note> notes;
    std::vector<std::pair<RuntimeChange, Ids>> told;
  };
  // Ids noted under one kind merge into a set, so repeats collapse. An empty id is left out, yet
  // its kind is still told. In the last case rip_finished is noted first but told second: the
  // answer order is fixed by kind, not by the order of noting.
  const Case cases[] = {
      {"nothing noted", {}, {}},
      {"noted twice", {{RuntimeChange::rows_removed, {"file:1"}}, {RuntimeChange::rows_removed, {"file:1"}}},
       {{RuntimeChange::rows_removed, {"file:1"}}}},
      {"ids merge",
       {{RuntimeChange::rows_removed, {"file:1", "nest:2"}}, {RuntimeChange::rows_removed, {"nestfile:2:3"}}},
       {{RuntimeChange::rows_removed, {"file:1", "nest:2", "nestfile:2:3"}}}},
      {"a kind without an id", {{RuntimeChange::rip_finished, {}}, {RuntimeChange::rip_finished, {""}}},
       {{RuntimeChange::rip_finished, {}}}},
      {"several kinds, in answer order",
       {{RuntimeChange::rip_finished, {"nest:4"}}, {RuntimeChange::rows_removed, {"nest:4"}},
        {RuntimeChange::rip_finished, {}}},
       {{RuntimeChange::rows_removed, {"nest:4"}}, {RuntimeChange::rip_finished, {"nest:4"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProductGuiRuntimeState state;
    for (const Note& note : c.notes) {
      // The number of ids picks the form of note to call, so the table covers all three: one id,
      // no id and a whole set. The set with a single empty string goes through the first of them.
      if (note.ids.size() == 1) {
        state.changes().note(note.kind, *note.ids.begin());
      } else if (note.ids.empty()) {
        state.changes().note(note.kind);
      } else {
        state.changes().note(note.kind, note.ids);
      }
    }
    EXPECT_EQ(state.changes().pending(), !c.told.empty());
    const auto taken = state.changes().take();
    // Copied into a vector so that the comparison covers the order of the kinds as well as their
    // ids.
    const std::vector<std::pair<RuntimeChange, Ids>> told(taken.all().begin(), taken.all().end());
    EXPECT_EQ(told, c.told);
    for (const auto& [kind, ids] : c.told) {
      EXPECT_TRUE(taken.has(kind));
      EXPECT_EQ(taken.ids(kind), ids);
    }
    EXPECT_FALSE(state.changes().pending());
    // A second take straight after the first must come back empty; otherwise the areas would act
    // on the same change twice.
    EXPECT_TRUE(state.changes().take().empty());
    EXPECT_TRUE(state.events().empty());  // told to the areas, not published
  }
}

// Four threads with 200 messages each make 800, exactly what the ring holds, so a smaller count
// means a lost message and not a dropped old one. The next number being 801 shows that no number
// was skipped or given twice.
TEST(RuntimeState, MessagesFromManyThreadsAreAllNumberedOnce) {
  ProductGuiRuntimeState state;
  std::atomic<int> observed{0};
  // Atomic, because observers run on whichever thread pushes the message. Counting here sees all
  // 800 events, while the event queue would keep only the newest 512.
  state.subscribe([&](const ProductGuiRuntimeEvent&) { observed.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run; the state is shared by reference and outlives them through the joins below.
    threads.emplace_back([&state, t] {
      for (int i = 0; i < 200; ++i) state.push_message(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(observed.load(), 800);
  EXPECT_EQ(state.messages().size(), 800u);
  EXPECT_EQ(state.publish(ProductGuiRuntimeEvent{}).sequence, 801u);
}

}  // namespace
