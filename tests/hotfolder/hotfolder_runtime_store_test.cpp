#include "hotfolder/hotfolder_runtime_store.h"
#include "hotfolder/hotfolder_service.h"

#include <gtest/gtest.h>

#include <string>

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
  HotFolderCounters expected{};
  expected[3] = 7;
  expected[10] = 1;
  EXPECT_EQ(store.counters, expected);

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
  store.add_event(negative, 1001);
  HotFolderEvent given;
  given.unix_seconds = 42;
  store.add_event(given, 1002);
  ASSERT_EQ(store.recent_events.events.size(), 3u);
  EXPECT_EQ(store.recent_events.events[0].unix_seconds, 1000);
  EXPECT_EQ(store.recent_events.events[0].message, "unset");
  EXPECT_EQ(store.recent_events.events[1].unix_seconds, 1001);
  EXPECT_EQ(store.recent_events.events[2].unix_seconds, 42);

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

}  // namespace
