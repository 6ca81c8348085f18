/*
 * Checks the in-memory store that keeps hot folder counters, events, intents and outputs, with or
 * without a service beside it. The tests build a fresh store, change it through its methods or
 * straight through its public fields, then compare the outcome. Where a service pointer is passed,
 * they also read the service's status to prove that the same change reached it; a null pointer
 * limits the change to the store. The snapshot test brings the parts together by reading one
 * filled store twice, first without a service and then with one, to show which side supplies which
 * value.
 */
#include "hotfolder/hotfolder_runtime_store.h"
#include "hotfolder/hotfolder_service.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qor;

TEST(HotFolderRuntimeStore, AddCounterCountsKnownKindsAndPassesEveryAdditionOn) {
  auto service = make_hotfolder_service(HotFolderSettings{}, HotFolderProcessedJournal{}, {}, {}, {}, {});
  HotFolderRuntimeStore store;
  store.add_counter(service.get(), 3, 5);
  store.add_counter(service.get(), 3, 2);
  store.add_counter(nullptr, 10, 1);        // counted here only
  store.add_counter(service.get(), 4, 0);   // nothing at all
  store.add_counter(service.get(), 11, 9);  // names no counter
  store.add_counter(nullptr, -1, 9);
  // The table starts at zero, so comparing it as a whole also proves that the calls for kinds 4,
  // 11 and -1 left no trace. Kind 3 sums to 5 + 2 = 7.
  HotFolderCounters expected{};
  expected[3] = 7;
  expected[10] = 1;
  EXPECT_EQ(store.counters, expected);

  // Kind 10 must be absent here because its addition came with a null service, so the two tables
  // differ in exactly that slot.
  HotFolderCounters in_service{};
  in_service[3] = 7;
  EXPECT_EQ(service->status().counters, in_service);
}

TEST(HotFolderRuntimeStore, AddEventStampsUnsetTimesAndKeepsTheNewest300) {
  HotFolderRuntimeStore store;
  EXPECT_EQ(store.recent_events.capacity, 300u);
  EXPECT_TRUE(store.recent_events.events.empty());

  HotFolderEvent unset;
  unset.message = "unset";
  store.add_event(unset, 1000);
  HotFolderEvent negative;
  negative.unix_seconds = -5;
  // A negative time counts as unset and is replaced by the second argument, while a positive one
  // such as 42 below is kept.
  store.add_event(negative, 1001);
  HotFolderEvent given;
  given.unix_seconds = 42;
  store.add_event(given, 1002);
  ASSERT_EQ(store.recent_events.events.size(), 3u);
  EXPECT_EQ(store.recent_events.events[0].unix_seconds, 1000);
  EXPECT_EQ(store.recent_events.events[0].message, "unset");
  EXPECT_EQ(store.recent_events.events[1].unix_seconds, 1001);
  EXPECT_EQ(store.recent_events.events[2].unix_seconds, 42);

  // Three events are already held, so 300 more make 303 against a capacity of 300. These carry
  // their own positive times, so the stamp 1 is not used.
  for (int i = 0; i < 300; ++i) {
    HotFolderEvent e;
    e.unix_seconds = 5000 + i;
    e.message = std::to_string(i);
    store.add_event(e, 1);
  }
  const auto& events = store.recent_events.events;
  ASSERT_EQ(events.size(), 300u);
  EXPECT_EQ(events.front().message, "0");  // the three earlier ones were dropped
  EXPECT_EQ(events.back().message, "299");
}

HotFolderPendingIntent intent(HotFolderIntentKind kind, std::string id) {
  HotFolderPendingIntent i;
  i.kind = kind;
  i.id = std::move(id);
  return i;
}

TEST(HotFolderRuntimeStore, IntentKeysTellNestsFromFilesAndLeaveUnresolvedOnesOut) {
  EXPECT_EQ(make_hotfolder_intent_key(intent(HotFolderIntentKind::nest, "x:1")), "N:x:1");
  EXPECT_EQ(make_hotfolder_intent_key(intent(HotFolderIntentKind::loose_file, "x:1")), "F:x:1");
  // Value 2 is neither of the two kinds used above. It falls back to the file prefix instead of
  // giving an unusable key.
  EXPECT_EQ(make_hotfolder_intent_key(intent(static_cast<HotFolderIntentKind>(2), "x:1")), "F:x:1");

  HotFolderRuntimeStore store;
  store.pending_intents.push_back(intent(HotFolderIntentKind::nest, "a"));
  store.pending_intents.push_back(intent(HotFolderIntentKind::loose_file, "a"));
  store.unresolved_intents.push_back(intent(HotFolderIntentKind::loose_file, "gone"));
  // No intent stands behind this key, so it survives unless the rebuild empties the index before
  // filling it.
  store.intent_keys.insert("stale");
  store.rebuild_intent_index();
  EXPECT_EQ(store.intent_keys, (std::set<std::string>{"F:a", "N:a"}));
  // Both intents share the id "a". Just the nest key goes, because the prefix is part of the key.
  store.erase_intent(store.pending_intents.front());
  EXPECT_EQ(store.intent_keys, (std::set<std::string>{"F:a"}));
  EXPECT_EQ(store.pending_intents.size(), 2u);  // the queue is the caller's
}

TEST(HotFolderRuntimeStore, ResolvedOutputsSkipEmptyPathsAndKeepTheNewest40) {
  HotFolderRuntimeStore store;
  std::vector<HotFolderResolvedOutput> outputs;
  // Indices 9, 19, 29, 39 and 49 get an empty path, which leaves 45 usable outputs. The newest 40
  // of those run from 5 to 48. Empty paths must be removed before the limit applies: cutting to
  // the last 40 entries first would leave just 36.
  for (int i = 0; i < 50; ++i) {
    HotFolderResolvedOutput o;
    o.output_path = i % 10 == 9 ? "" : "/out/" + std::to_string(i);
    outputs.push_back(o);
  }
  store.set_recent_resolved_outputs(outputs);
  ASSERT_EQ(store.recent_resolved_outputs.size(), 40u);
  EXPECT_EQ(store.recent_resolved_outputs.front().output_path, "/out/5");
  EXPECT_EQ(store.recent_resolved_outputs.back().output_path, "/out/48");
}

TEST(HotFolderRuntimeStore, ResetsClearTheirPartOnlyAndReachTheService) {
  auto service = make_hotfolder_service(HotFolderSettings{}, HotFolderProcessedJournal{}, {}, {}, {}, {});
  // This goes to the service alone, so the store's own counters know nothing of it and the later
  // reset has to reach the service separately.
  service->add_counter(2, 4);
  HotFolderRuntimeStore store;
  store.telemetry.scan_pass_count = 9;
  store.telemetry.last_scan_duration_ms = 3.5;
  store.telemetry.path_available = false;
  store.telemetry.last_warning_or_error = "away";
  store.dropped_by_limits_total = 3;
  store.counters[1] = 7;
  // The measurements and the limit count go back to zero, but the path state and the last warning
  // stay, as do the counters.
  store.reset_perf(service.get());
  EXPECT_EQ(store.telemetry.scan_pass_count, 0u);
  EXPECT_EQ(store.telemetry.last_scan_duration_ms, 0.0);
  EXPECT_FALSE(store.telemetry.path_available);
  EXPECT_EQ(store.telemetry.last_warning_or_error, "away");
  EXPECT_EQ(store.dropped_by_limits_total, 0u);
  EXPECT_EQ(store.counters[1], 7u);
  store.reset_counters(service.get());
  EXPECT_EQ(store.counters, HotFolderCounters{});
  EXPECT_EQ(service->status().counters, HotFolderCounters{});
}

TEST(HotFolderRuntimeStore, SnapshotTakesTheServiceStatusButKeepsItsOwnLimitCountAndStampsRemovals) {
  HotFolderRuntimeStore store;
  store.counters[0] = 5;
  store.telemetry.scan_pass_count = 11;
  // The telemetry's own warning and limit fields are left alone here. Without a service, the
  // snapshot fills them from the store's separate members.
  store.last_warning_or_error = "mirror";
  store.dropped_by_limits_total = 2;
  store.pending_intents.push_back(intent(static_cast<HotFolderIntentKind>(2), "file:1"));
  store.pending_intents.push_back(intent(HotFolderIntentKind::nest, "nest:2"));
  store.unresolved_intents.push_back(intent(HotFolderIntentKind::loose_file, "file:9"));
  // The removal entries are left blank on purpose: the snapshot must take the key from the map and
  // the creation time from its first argument.
  store.deferred_file_removals["file:3"] = {};
  store.deferred_archive_removals["fp"] = {};
  HotFolderResolvedOutput out;
  out.output_path = "/out/a";
  store.append_resolved_output(out);

  const HotFolderRuntimeState bare = store.snapshot(1700, nullptr);
  EXPECT_EQ(bare.saved_at_unix_seconds, 1700);
  EXPECT_EQ(bare.counters[0], 5u);
  EXPECT_EQ(bare.telemetry.scan_pass_count, 11u);
  EXPECT_EQ(bare.telemetry.last_warning_or_error, "mirror");
  EXPECT_EQ(bare.telemetry.dropped_by_limits_total, 2u);
  // Unresolved intents follow the pending ones, 2 + 1 = 3, so they are still present in the saved
  // state. The kind 2 of the first one is saved as a loose file.
  ASSERT_EQ(bare.pending_intents.size(), 3u);
  EXPECT_EQ(bare.pending_intents[0].kind, HotFolderIntentKind::loose_file);
  EXPECT_EQ(bare.pending_intents[1].kind, HotFolderIntentKind::nest);
  EXPECT_EQ(bare.pending_intents[2].id, "file:9");
  ASSERT_EQ(bare.deferred_file_removals.size(), 1u);
  EXPECT_EQ(bare.deferred_file_removals[0].key, "file:3");
  EXPECT_EQ(bare.deferred_file_removals[0].created_at_unix_seconds, 1700);
  ASSERT_EQ(bare.deferred_archive_removals.size(), 1u);
  EXPECT_EQ(bare.deferred_archive_removals[0].created_at_unix_seconds, 1700);
  EXPECT_EQ(bare.recent_resolved_outputs.size(), 1u);

  auto service = make_hotfolder_service(HotFolderSettings{}, HotFolderProcessedJournal{}, {}, {}, {}, {});
  service->add_counter(4, 1);
  // The service's counters and telemetry replace the store's rather than being added to them: the
  // 5 in slot 0, the 11 passes and the "mirror" text are all gone. The limit count of 2 still
  // comes from the store.
  const HotFolderRuntimeState with = store.snapshot(1800, service.get());
  HotFolderCounters expected{};
  expected[4] = 1;
  EXPECT_EQ(with.counters, expected);
  EXPECT_EQ(with.telemetry.scan_pass_count, 0u);
  EXPECT_EQ(with.telemetry.last_warning_or_error, "");
  EXPECT_EQ(with.telemetry.dropped_by_limits_total, 2u);
  EXPECT_EQ(store.counters[0], 5u);  // the store itself is unchanged
}

}  // namespace
