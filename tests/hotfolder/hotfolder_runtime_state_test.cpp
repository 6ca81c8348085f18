/*
 * Checks how the Hot Folder's runtime state travels between memory and its JSON file, and which
 * entries survive revalidation. Reading is lenient: a bad member falls back without spoiling its
 * neighbours, and a file that cannot be read as JSON gives defaults and one log line. Revalidation
 * then works on the state in memory, first by age and then by source: a pending intent needs its
 * source still there, while a deferred removal is kept only if its source no longer matches.
 * Entries without a source on disk skip that second check.
 */
#include "hotfolder/hotfolder_runtime_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/hotfolder_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Asks for a temporary folder on each call, so a test that needs the path again keeps the returned
// string.
std::string temp_file(const std::string& name) { return (test::make_temp_dir() / name).string(); }

// The parser takes a path and not text, so the text goes through a real file.
HotFolderRuntimeState parse_text(const std::string& text) {
  const std::string path = temp_file("hotfolder_runtime_state.json");
  test::write_text_file(path, text);
  return parse_hotfolder_runtime_state(path);
}

TEST(HotFolderRuntimeStateFile, MissingAndEmptyFilesGiveDefaultsAndASaveWritesAllSevenMembers) {
  test::LogCapture log;
  const std::string dir = test::make_temp_dir().string();
  const HotFolderRuntimeState none = parse_hotfolder_runtime_state(dir + "/hotfolder_runtime_state.json");
  // The folder counts as available until something says otherwise, and a missing state file is
  // normal enough to log nothing.
  EXPECT_TRUE(none.telemetry.path_available);
  EXPECT_TRUE(log.messages().empty());

  const HotFolderRuntimeState empty = parse_text("{}");
  EXPECT_EQ(empty.saved_at_unix_seconds, 0);
  EXPECT_TRUE(empty.pending_intents.empty());
  // The folder "sub" is not there yet; the save has to create it.
  const std::string out = dir + "/sub/hotfolder_runtime_state.json";
  ASSERT_TRUE(write_hotfolder_runtime_state(out, empty));
  const json saved = json::parse(test::read_whole_file(out));
  for (const char* key : {"saved_at_unix_seconds", "telemetry", "diagnostics", "recent_resolved_outputs",
                          "pending_intents", "deferred_file_removals", "deferred_archive_removals"}) {
    EXPECT_TRUE(saved.contains(key)) << key;
  }
  // The loop above proves only that the seven are present; the exact size also rules out extra
  // members.
  EXPECT_EQ(saved.size(), 7u);
  // A default nlohmann::json value is null, so an empty list has to be made an array on purpose.
  EXPECT_TRUE(saved["pending_intents"].is_array());
  EXPECT_EQ(saved["telemetry"].size(), 11u);
  EXPECT_TRUE(saved["diagnostics"]["path_available"].get<bool>());
}

TEST(HotFolderRuntimeStateFile, UnusableFilesFallBackWithOneLine) {
  // The second text is one byte more than 8 MiB (8 * 1024 * 1024 = 8388608), all blanks and so no
  // JSON value either.
  for (const std::string& text : {std::string("{not json"), std::string(8388609, ' ')}) {
    test::LogCapture log;
    const std::string path = temp_file("hotfolder_runtime_state.json");
    test::write_text_file(path, text);
    const HotFolderRuntimeState state = parse_hotfolder_runtime_state(path);
    EXPECT_TRUE(state.pending_intents.empty());
    ASSERT_EQ(log.messages().size(), 1u);
    // Only the start of the line is fixed; the reason after the colon is left open.
    EXPECT_EQ(log.messages()[0].rfind("HotFolderRuntimeState: falling back to defaults for '" + path + "': ", 0), 0u)
        << log.messages()[0];
  }
  // A root that is not an object is silent.
  test::LogCapture log;
  EXPECT_TRUE(parse_text("[1,2]").pending_intents.empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST(HotFolderRuntimeStateFile, ReadingAcceptsEachMemberByItsOwnRule) {
  json outputs = json::array();
  // 45 usable outputs, then one without a path and one that is no object. The unusable ones go
  // before the limit of 40 is applied, so /out/5 to /out/44 remain; cutting first would have left
  // 38, starting at /out/7.
  for (int i = 0; i < 45; ++i) outputs.push_back({{"output_path", "/out/" + std::to_string(i)}, {"unix_seconds", i}});
  outputs.push_back({{"source_label", "no path"}});
  outputs.push_back(7);
  // The values are picked to hit different rules: negative, fractional, wrongly typed or wrongly
  // cased, next to good ones that must come through unharmed.
  json doc = json::parse(R"({
    "saved_at_unix_seconds": -3,
    "telemetry": {"detected": 4, "imported": -1, "processed": 2.0, "path_unavailable_events": 9},
    "diagnostics": {"scan_pass_count": 3.0, "files_enumerated_last_scan": -2, "last_scan_duration_ms": 12,
                    "avg_scan_duration_ms": 1.5, "last_scan_unix_seconds": -8, "dropped_by_limits_total": 6,
                    "path_available": "no", "last_warning_or_error": "share away"},
    "pending_intents": [
      {"kind": "Nest", "id": "nest:1"},
      {"kind": "nest", "id": "", "created_at_unix_seconds": 1.5},
      {"id": "file:2", "source_snapshot": {"source_backed": true, "kind": "ZIP_ARCHIVE", "size_bytes": -5,
                                           "normalized_path": "/in/a.png", "last_write_unix_seconds": -2}},
      "skip"],
    "deferred_file_removals": [{"file_id": "file:3", "created_at_unix_seconds": 10}, 4],
    "deferred_archive_removals": [{"archive_fingerprint": "fp",
                                   "source_snapshot": {"kind": "zip_archive", "fingerprint": "fp"}}]})");
  doc["recent_resolved_outputs"] = outputs;
  const HotFolderRuntimeState s = parse_text(doc.dump());
  // Times are signed and keep a negative value, here and in the scan time and snapshot below,
  // while counts do not.
  EXPECT_EQ(s.saved_at_unix_seconds, -3);
  EXPECT_EQ(s.counters[0], 4u);
  // A count must be a whole number of 0 or more: -1 gives 0, and so does 2.0, because JSON text
  // with a decimal point is read as a floating-point value.
  EXPECT_EQ(s.counters[1], 0u);
  EXPECT_EQ(s.counters[3], 0u);
  EXPECT_EQ(s.counters[10], 9u);
  EXPECT_EQ(s.telemetry.scan_pass_count, 0u);
  EXPECT_EQ(s.telemetry.files_enumerated_last_scan, 0u);
  // Durations are looser and take the integer 12 as well as 1.5.
  EXPECT_DOUBLE_EQ(s.telemetry.last_scan_duration_ms, 12.0);
  EXPECT_DOUBLE_EQ(s.telemetry.avg_scan_duration_ms, 1.5);
  EXPECT_EQ(s.telemetry.last_scan_unix_seconds, -8);
  EXPECT_EQ(s.telemetry.dropped_by_limits_total, 6u);
  // The text "no" is not a boolean, so the default true stays.
  EXPECT_TRUE(s.telemetry.path_available);
  EXPECT_EQ(s.telemetry.last_warning_or_error, "share away");
  ASSERT_EQ(s.recent_resolved_outputs.size(), 40u);
  EXPECT_EQ(s.recent_resolved_outputs.front().output_path, "/out/5");
  EXPECT_EQ(s.recent_resolved_outputs.back().output_path, "/out/44");
  // Of the four elements only the bare text "skip" is dropped; wrong members inside an object do
  // not cost the entry.
  ASSERT_EQ(s.pending_intents.size(), 3u);
  // Kind tokens are matched exactly: "Nest" falls back to loose_file, as a missing kind does, and
  // only "nest" is recognised.
  EXPECT_EQ(s.pending_intents[0].kind, HotFolderIntentKind::loose_file);
  EXPECT_EQ(s.pending_intents[1].kind, HotFolderIntentKind::nest);
  EXPECT_EQ(s.pending_intents[1].id, "");
  EXPECT_EQ(s.pending_intents[1].created_at_unix_seconds, 0);
  const SourceIdentitySnapshot& snap = s.pending_intents[2].source_snapshot;
  EXPECT_TRUE(snap.source_backed);
  // The upper-case "ZIP_ARCHIVE" is not recognised and gives 0, whereas the lower-case token in
  // the archive removal gives 1.
  EXPECT_EQ(snap.kind, 0);
  EXPECT_EQ(snap.size_bytes, 0u);
  EXPECT_EQ(snap.last_write_unix_seconds, -2);
  EXPECT_EQ(snap.normalized_path, "/in/a.png");
  ASSERT_EQ(s.deferred_file_removals.size(), 1u);
  // Both removal lists share one key field in memory; the file calls it file_id in one list and
  // archive_fingerprint in the other.
  EXPECT_EQ(s.deferred_file_removals[0].key, "file:3");
  EXPECT_EQ(s.deferred_file_removals[0].created_at_unix_seconds, 10);
  ASSERT_EQ(s.deferred_archive_removals.size(), 1u);
  EXPECT_EQ(s.deferred_archive_removals[0].source_snapshot.kind, 1);
}

TEST(HotFolderRuntimeStateFile, WhatIsWrittenReadsBackAndKeepsTheCrossedNames) {
  HotFolderRuntimeState state;
  state.saved_at_unix_seconds = 1234;
  // The names cross between memory and file: the counters array is written under "telemetry", with
  // index 2 as queued_for_rip, while the telemetry struct is written under "diagnostics".
  state.counters[2] = 8;
  state.telemetry.scan_pass_count = 5;
  state.telemetry.last_scan_duration_ms = 2.25;
  HotFolderPendingIntent intent;
  intent.kind = HotFolderIntentKind::nest;
  intent.id = "nest:4";
  intent.created_at_unix_seconds = 99;
  intent.source_snapshot.source_backed = true;
  intent.source_snapshot.kind = 1;
  intent.source_snapshot.normalized_path = "/in/a.zip";
  intent.source_snapshot.size_bytes = 77;
  intent.source_snapshot.content_signature = "sig";
  state.pending_intents.push_back(intent);
  state.deferred_file_removals.push_back({"file:1", intent.source_snapshot, 50});
  state.deferred_archive_removals.push_back({"fp", intent.source_snapshot, 51});
  // Two more than the writer keeps: outputs 0 and 1 are left out, so /out/2 comes back first.
  for (int i = 0; i < 42; ++i) state.recent_resolved_outputs.push_back({i, "label", "/out/" + std::to_string(i), true});

  const std::string path = temp_file("hotfolder_runtime_state.json");
  ASSERT_TRUE(write_hotfolder_runtime_state(path, state));
  const json doc = json::parse(test::read_whole_file(path));
  EXPECT_EQ(doc["telemetry"]["queued_for_rip"], 8);
  EXPECT_EQ(doc["diagnostics"]["scan_pass_count"], 5);
  EXPECT_EQ(doc["pending_intents"][0]["kind"], "nest");
  EXPECT_EQ(doc["pending_intents"][0]["source_snapshot"]["kind"], "zip_archive");
  EXPECT_EQ(doc["deferred_file_removals"][0]["file_id"], "file:1");
  EXPECT_EQ(doc["deferred_archive_removals"][0]["archive_fingerprint"], "fp");
  EXPECT_EQ(doc["recent_resolved_outputs"].size(), 40u);

  const HotFolderRuntimeState back = parse_hotfolder_runtime_state(path);
  EXPECT_EQ(back.saved_at_unix_seconds, 1234);
  // Comparing the whole array also shows that the untouched counters come back as zero.
  EXPECT_EQ(back.counters, state.counters);
  EXPECT_DOUBLE_EQ(back.telemetry.last_scan_duration_ms, 2.25);
  ASSERT_EQ(back.pending_intents.size(), 1u);
  EXPECT_EQ(back.pending_intents[0].id, "nest:4");
  EXPECT_EQ(back.pending_intents[0].source_snapshot.content_signature, "sig");
  EXPECT_EQ(back.deferred_archive_removals[0].created_at_unix_seconds, 51);
  EXPECT_EQ(back.recent_resolved_outputs.front().output_path, "/out/2");

  // A folder in the file's place: false, one line, nothing thrown.
  test::LogCapture log;
  const std::string blocked = temp_file("blocked");
  fs::create_directories(blocked);
  EXPECT_FALSE(write_hotfolder_runtime_state(blocked, state));
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back().rfind("HotFolderRuntimeState: save failed for '" + blocked + "': ", 0), 0u);
}

TEST(HotFolderRuntimeStateFile, RevalidationDropsStaleEntriesAndChecksSourcesBothWays) {
  const std::string dir = test::make_temp_dir().string();
  const std::string here = dir + "/here.png";
  test::write_text_file(here, "PNG bytes");
  SourceIdentitySnapshot present;
  present.source_backed = true;
  present.normalized_path = here;
  const SourceIdentityProbe probe = probe_source_identity(here);
  // All recorded values come from a probe of the real file, so it counts as unchanged when checked
  // again.
  present.size_bytes = probe.size_bytes;
  present.last_write_unix_seconds = probe.last_write_unix_seconds;
  present.fingerprint = probe.fingerprint;
  present.content_signature = probe.content_signature;
  // Differs from the present snapshot in its path only, so it fails because no file is there.
  SourceIdentitySnapshot gone = present;
  gone.normalized_path = dir + "/gone.png";
  const SourceIdentitySnapshot loose;  // not source-backed: kept without a look at the disk

  const std::int64_t now = 10000;
  const std::int64_t ttl = 100;
  HotFolderRuntimeState state;
  const auto add_intent = [&](const std::string& id, std::int64_t created, const SourceIdentitySnapshot& s) {
    HotFolderPendingIntent i;
    i.id = id;
    i.created_at_unix_seconds = created;
    i.source_snapshot = s;
    state.pending_intents.push_back(i);
  };
  // Age 100 against a lifetime of 100 is kept; the next one, at 101, is dropped.
  add_intent("exactly_ttl", now - ttl, present);
  add_intent("one_older", now - ttl - 1, present);
  // A creation time of 0 means unknown and is exempt from the age check, though the plain
  // difference would be 10000.
  add_intent("never_stale", 0, present);
  add_intent("gone", now, gone);
  add_intent("loose", now, loose);
  // The source check is turned round for removals: a file that is still there as recorded drops
  // its entry, and a missing one keeps it.
  state.deferred_file_removals.push_back({"back", present, now});
  state.deferred_file_removals.push_back({"still_gone", gone, now});
  // Created at 1, so its age is 9999 and it goes as stale, although its missing source would have
  // kept it.
  state.deferred_archive_removals.push_back({"stale", gone, 1});
  state.deferred_archive_removals.push_back({"loose", loose, now});

  const auto ids = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
      // Removals carry a key and intents an id; the branch that does not fit is not compiled for
      // that type, so one lambda serves the three lists.
      if constexpr (requires { e.key; }) {
        out.push_back(e.key);
      } else {
        out.push_back(e.id);
      }
    }
    return out;
  };
  const HotFolderRuntimeRevalidation r = revalidate_hotfolder_runtime_state(state, now, ttl);
  EXPECT_EQ(ids(r.pending_intents), (std::vector<std::string>{"exactly_ttl", "never_stale", "loose"}));
  EXPECT_EQ(ids(r.deferred_file_removals), (std::vector<std::string>{"still_gone"}));
  EXPECT_EQ(ids(r.deferred_archive_removals), (std::vector<std::string>{"loose"}));
  // Stale are one_older and the archive entry "stale"; invalid are the intent "gone" and the
  // removal "back". With the five kept, that accounts for all nine entries.
  EXPECT_EQ(r.dropped_stale, 2);
  EXPECT_EQ(r.dropped_invalid, 2);

  // TTL 0: nothing is stale. A validator answers in place of the disk.
  const auto all_valid = [](const SourceIdentitySnapshot&) {
    SourceValidityResult v;
    // Status 0 stands for a valid source.
    v.status = 0;
    return v;
  };
  const HotFolderRuntimeRevalidation kept = revalidate_hotfolder_runtime_state(state, now, 0, all_valid);
  // All five intents are back, so the first call left its input unchanged.
  EXPECT_EQ(kept.pending_intents.size(), 5u);
  EXPECT_EQ(kept.dropped_stale, 0);
  EXPECT_EQ(ids(kept.deferred_file_removals), std::vector<std::string>{});
  // With each source declared valid, both file removals and the archive entry "stale" are dropped;
  // the loose archive entry has no source to ask about and stays.
  EXPECT_EQ(kept.dropped_invalid, 3);
}

}  // namespace
}  // namespace qor
