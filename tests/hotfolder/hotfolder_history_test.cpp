/*
 * Checks the Hot Folder event history as a bounded log in memory, as a JSON file and as text
 * lines. Events built by one helper are pushed, saved, loaded and formatted, and the tests compare
 * what survives: the newest events where a limit cuts the list, and defaults where a stored value
 * has an unknown token or a wrong type. The file tests write into temporary folders, except the
 * last one, which relies on the path that saving and loading use when given none.
 */
#include "hotfolder/hotfolder_history.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/hotfolder_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

// Sets four fields and leaves the others, such as the source path and the archive fingerprint, at
// their defaults; a test that needs those fills them in itself.
HotFolderEvent event_with(std::int64_t t, const std::string& message,
                          HotFolderEventKind kind = HotFolderEventKind::other,
                          HotFolderEventLevel level = HotFolderEventLevel::info) {
  HotFolderEvent ev;
  ev.unix_seconds = t;
  ev.message = message;
  ev.kind = kind;
  ev.level = level;
  return ev;
}

TEST(HotFolderHistory, LogKeepsTheNewestWithinItsCapacity) {
  HotFolderEventLog log;
  EXPECT_EQ(log.capacity, 300u);
  // One push more than fits: message "0" falls off the front, so "1" is the oldest left and "300"
  // the newest.
  for (int i = 0; i < 301; ++i) log.push(event_with(i + 1, std::to_string(i)));
  ASSERT_EQ(log.events.size(), 300u);
  EXPECT_EQ(log.events.front().message, "1");
  EXPECT_EQ(log.events.back().message, "300");

  HotFolderEventLog none;
  // Here 0 means keep nothing, whereas a limit of 0 given to the load and save functions below
  // means no limit.
  none.capacity = 0;
  none.push(event_with(1, "x"));
  EXPECT_TRUE(none.events.empty());
}

TEST(HotFolderHistory, KindAndLevelTokensOnLoading) {
  struct Case {
    const char* kind;
    const char* level;
    HotFolderEventKind want_kind;
    HotFolderEventLevel want_level;
  };
  // Kind tokens match in any letter case and with or without underscores. Level tokens match only
  // as written in lower case, so "Warning" falls back to info.
  const Case cases[] = {
      {"PATH_RECOVERED", "warning", HotFolderEventKind::path_recovered, HotFolderEventLevel::warning},
      {"lockednotready", "error", HotFolderEventKind::locked_not_ready, HotFolderEventLevel::error},
      {"Locked_Not_Ready", "Warning", HotFolderEventKind::locked_not_ready, HotFolderEventLevel::info},
      {"path-recovered", "info", HotFolderEventKind::other, HotFolderEventLevel::info},  // display names are no tokens
      {"sourceremovedexternally", "x", HotFolderEventKind::source_removed_externally, HotFolderEventLevel::info},
      {"other", "", HotFolderEventKind::other, HotFolderEventLevel::info},
      {"detected", "", HotFolderEventKind::detected, HotFolderEventLevel::info},
  };
  nlohmann::json list = nlohmann::json::array();
  for (const Case& c : cases) list.push_back({{"kind", c.kind}, {"level", c.level}, {"unix_seconds", 5}});
  list.push_back(7);                                        // not an object: skipped
  list.push_back({{"kind", 13}, {"message", "m"}, {"unix_seconds", 1.5}});  // wrong types: defaults
  const std::string path = (test::make_temp_dir() / "hotfolder_history.json").string();
  test::write_text_file(path, nlohmann::json{{"events", list}}.dump());

  std::vector<HotFolderEvent> events;
  ASSERT_TRUE(load_hotfolder_history(events, 0, path));
  // The number 7 leaves no entry behind, but the object with wrong types does, hence one more than
  // the table holds.
  ASSERT_EQ(events.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(events[i].kind, cases[i].want_kind) << cases[i].kind;
    EXPECT_EQ(events[i].level, cases[i].want_level) << cases[i].level;
    EXPECT_EQ(events[i].unix_seconds, 5);
  }
  // Each member falls back by itself: 13 is no text and 1.5 no whole number, so kind and time take
  // defaults while the message is kept.
  EXPECT_EQ(events.back().kind, HotFolderEventKind::other);
  EXPECT_EQ(events.back().unix_seconds, 0);
  EXPECT_EQ(events.back().message, "m");
}

TEST(HotFolderHistory, SaveAndLoadKeepTheNewest) {
  // Nothing has made the folder "h" yet, so the save has to create it.
  const std::string path = (test::make_temp_dir() / "h" / "hotfolder_history.json").string();
  std::vector<HotFolderEvent> events;
  for (int i = 0; i < 400; ++i) {
    // The remainders run through 0..15 and 0..3, and the top value of each lies past the named
    // ones, which shows how such values are written.
    HotFolderEvent ev = event_with(1000 + i, "m" + std::to_string(i), static_cast<HotFolderEventKind>(i % 16),
                                   static_cast<HotFolderEventLevel>(i % 4));
    ev.source_path = "/in/" + std::to_string(i);
    ev.archive_fingerprint = "fp";
    events.push_back(ev);
  }
  ASSERT_TRUE(save_hotfolder_history_file(events, 0, path));
  const auto doc = nlohmann::json::parse(test::read_whole_file(path));
  ASSERT_EQ(doc["events"].size(), 400u);
  EXPECT_EQ(doc["events"][15]["kind"], "other");   // kind 15 has no token of its own
  EXPECT_EQ(doc["events"][3]["level"], "info");    // level 3 is no level
  EXPECT_EQ(doc["events"][2]["kind"], "locked_not_ready");
  EXPECT_EQ(doc["events"][0]["file_id"], "");      // all eight keys, empty texts included
  EXPECT_EQ(doc["events"][0].size(), 8u);

  std::vector<HotFolderEvent> back;
  // The limit drops the 100 oldest of 400, so index n holds event 100 + n. Event 114 has kind 114
  // % 16 = 2, and event 101 has level 101 % 4 = 1.
  ASSERT_TRUE(load_hotfolder_history(back, 300, path));
  ASSERT_EQ(back.size(), 300u);
  EXPECT_EQ(back.front().message, "m100");
  EXPECT_EQ(back.back().message, "m399");
  EXPECT_EQ(back.back().kind, HotFolderEventKind::other);  // 399 % 16 == 15
  EXPECT_EQ(back[14].kind, HotFolderEventKind::locked_not_ready);  // event 114
  EXPECT_EQ(back[1].level, HotFolderEventLevel::warning);         // event 101
  EXPECT_EQ(back.front().source_path, "/in/100");

  ASSERT_TRUE(save_hotfolder_history_file(events, 3, path));
  // The list still holds 300 events from the load before; a size of 3 shows that loading replaces
  // its content and does not append.
  ASSERT_TRUE(load_hotfolder_history(back, 0, path));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back.front().message, "m397");

  ASSERT_TRUE(clear_hotfolder_history_file(path));
  // Clearing keeps the file and writes an empty list, so a later load still finds valid JSON.
  EXPECT_EQ(test::read_whole_file(path), "{\n  \"events\": []\n}");
}

TEST(HotFolderHistory, ATextThatIsNotUtf8IsSavedWithItsBadBytesReplaced) {
  const std::string path = (test::make_temp_dir() / "hotfolder_history.json").string();
  // The bytes ff and fe never occur in UTF-8, and c3 in the path below needs a continuation byte
  // that "(" is not. By default nlohmann::json throws when it dumps such text, so without the
  // replacement one odd name would cost the whole history.
  HotFolderEvent bad = event_with(1000, "imported \xff\xfe.png", HotFolderEventKind::other, HotFolderEventLevel::info);
  bad.source_path = "/in/\xc3(.png";
  const HotFolderEvent good = event_with(1001, "next", HotFolderEventKind::other, HotFolderEventLevel::info);
  ASSERT_TRUE(save_hotfolder_history_file({bad, good}, 0, path));
  std::vector<HotFolderEvent> back;
  ASSERT_TRUE(load_hotfolder_history(back, 0, path));
  ASSERT_EQ(back.size(), 2u);
  // Only the text before the bad bytes is compared, which leaves open what stands in for them.
  EXPECT_EQ(back[0].message.rfind("imported ", 0), 0u);
  EXPECT_EQ(back[0].source_path.rfind("/in/", 0), 0u);
  EXPECT_EQ(back[1].message, "next");
}

TEST(HotFolderHistory, MissingAndDamagedFiles) {
  const auto dir = test::make_temp_dir();
  // The list starts with an old event to show that loading from a missing file succeeds and
  // empties it.
  std::vector<HotFolderEvent> events = {event_with(1, "stale")};
  test::LogCapture log;
  EXPECT_TRUE(load_hotfolder_history(events, 0, (dir / "none.json").string()));
  EXPECT_TRUE(events.empty());

  const std::string bad = (dir / "bad.json").string();
  test::write_text_file(bad, "{\"events\": [");
  EXPECT_FALSE(load_hotfolder_history(events, 0, bad));
  std::size_t lines = 0;
  // Each match adds 1. The text after the prefix is left open, and exactly one line must carry it.
  for (const auto& m : log.messages()) lines += m.rfind("HotFolderHistory: cannot load '" + bad + "': ", 0) == 0;
  EXPECT_EQ(lines, 1u);

  const std::string odd = (dir / "odd.json").string();
  // Well-formed JSON whose "events" is no array loads as an empty history and succeeds, unlike the
  // cut-off text above.
  test::write_text_file(odd, R"({"events": {"a": 1}})");
  EXPECT_TRUE(load_hotfolder_history(events, 0, odd));
  EXPECT_TRUE(events.empty());
}

TEST(HotFolderHistory, TextForms) {
  // Zero and negative times both print as unknown. The kind appears under its display name,
  // "not-ready", and not under its file token.
  EXPECT_EQ(format_hotfolder_history_entry(event_with(0, "m")), "unknown-time [INFO] other: m");
  EXPECT_EQ(format_hotfolder_history_entry(event_with(-5, "m", HotFolderEventKind::locked_not_ready,
                                                      HotFolderEventLevel::warning)),
            "unknown-time [WARN] not-ready: m");
  EXPECT_EQ(format_hotfolder_event_line(event_with(0, "gone", HotFolderEventKind::other, HotFolderEventLevel::error)),
            "[ERROR] gone");
  // A level outside the enum prints as INFO, and this short form shows neither time nor kind.
  EXPECT_EQ(format_hotfolder_event_line(event_with(0, "x", HotFolderEventKind::other,
                                                   static_cast<HotFolderEventLevel>(7))),
            "[INFO] x");

  const std::string dated = format_hotfolder_history_entry(event_with(1700000000, "m", HotFolderEventKind::path_recovered));
  // Length and tail are checked but not the 19 characters of date and time, so the test holds in
  // any time zone.
  ASSERT_EQ(dated.size(), std::string("2023-11-14 22:13:20 [INFO] path-recovered: m").size()) << dated;
  EXPECT_EQ(dated.substr(19), " [INFO] path-recovered: m");

  std::vector<HotFolderEvent> five;
  for (int i = 1; i <= 5; ++i) five.push_back(event_with(0, std::to_string(i)));
  // The last three are listed oldest first, joined by CRLF with none at the end.
  EXPECT_EQ(format_hotfolder_event_list(five, 3),
            "unknown-time [INFO] other: 3\r\nunknown-time [INFO] other: 4\r\nunknown-time [INFO] other: 5");
  EXPECT_EQ(format_hotfolder_event_list(five, 0), "");
  EXPECT_EQ(format_hotfolder_event_list({}, 3), "");
  // A limit above the list size takes all five entries; four separators of two characters make the
  // 8.
  EXPECT_EQ(format_hotfolder_event_list(five, 9).size(), 5 * std::string("unknown-time [INFO] other: 1").size() + 8);
}

TEST(HotFolderHistory, PathSitsBesideSettings) {
  const std::string path = hotfolder_history_path();
  EXPECT_EQ(path.substr(path.rfind('/')), "/hotfolder_history.json");
  // Saving and loading without a path must settle on the same file, or the event would not come
  // back.
  ASSERT_TRUE(save_hotfolder_history_file({event_with(3, "x")}));
  std::vector<HotFolderEvent> back;
  ASSERT_TRUE(load_hotfolder_history(back));
  ASSERT_EQ(back.size(), 1u);
}

}  // namespace
}  // namespace qor
