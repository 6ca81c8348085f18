/*
 * Drives the folder scan one pass at a time over real temporary directories and checks what each
 * pass reports. A harness holds the folder, settings, journal, scan state and probes; a test
 * writes files with chosen times, sets the clock if needed, runs a pass and inspects its result.
 * The scan state carries memory from pass to pass, so the order of passes matters: a file is
 * detected on one pass and handed over on a later one at the earliest. Stubbed probes normally
 * decide whether a file or archive is complete, and two tests clear a stub to use the real probe.
 */
#include "hotfolder/hotfolder_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "imaging/source_identity.h"
#include "support/hotfolder_fixtures.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "support/zip_fixtures.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// The starting clock in Unix seconds. Files are dated 100 seconds earlier by default, well past
// the settle time of 3 seconds.
constexpr std::int64_t kT = 1'700'000'000;

// One watched folder, scanned by hand with a clock the test sets.
struct ScanHarness {
  fs::path folder = test::make_temp_dir("hot");
  HotFolderSettings settings;
  HotFolderProcessedJournal journal;
  HotFolderScanState state;
  HotFolderScanProbes probes;
  std::int64_t now = kT;
  bool ready_answer = true;
  // In the archive tests code 0 lets an archive through, 1 means incomplete so far and is probed
  // again, and 2 drops it at once. The text ends up in the drop message.
  ZipProbeResult zip_answer{0, "ok"};
  int zip_probe_calls = 0;

  ScanHarness() {
    settings.enabled = true;
    settings.folder_path = folder.string();
    settings.settle_seconds = 3;
    // The probes capture this harness and read its fields when called, so a test can change the
    // clock or an answer between passes. A copied harness would still have probes that look at the
    // first one, so tests build each harness in place.
    probes.clock = [this] { return now; };
    probes.ready_probe = [this](const std::string&) { return ready_answer; };
    probes.zip_probe = [this](const std::string&) {
      ++zip_probe_calls;
      return zip_answer;
    };
  }

  std::string file(const std::string& name, const std::string& bytes, std::int64_t mtime = kT - 100) {
    const std::string path = (folder / name).string();
    test::write_text_file(path, bytes);
    // The time has to be set after the write, because writing moves it to the real current time.
    test::set_file_mtime(path, mtime);
    return path;
  }

  HotFolderScanResult pass() {
    // A new result for every pass means that its events and counts describe that pass alone.
    HotFolderScanResult r;
    scan_hotfolder_once(settings, journal, state, r, probes);
    return r;
  }
};

// Comparing the whole list checks the order of the messages and also that nothing extra was
// reported.
std::vector<std::string> messages(const HotFolderScanResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e.message);
  return out;
}

TEST(HotFolderScan, FreshFileWaitsForSettleOnceThenIsHandedOver) {
  ScanHarness h;
  // Dated at the clock's own time, so the settle wait has its full 3 seconds to run.
  const std::string path = h.file("a.png", "png-bytes", kT);
  auto r = h.pass();
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder detected new file: " + path});
  EXPECT_EQ(r.log_lines, std::vector<std::string>{"[INFO] Hot Folder detected new file: " + path});
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::detected);
  EXPECT_EQ(r.events[0].unix_seconds, kT);
  EXPECT_EQ(r.counters[counter_index(HotFolderCounterKind::detected)], 1u);
  EXPECT_EQ(r.pending_candidates_count, 1u);
  EXPECT_TRUE(r.path_available);

  h.now = kT + 2;
  r = h.pass();
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder waiting for settle timeout: " + path});
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::settling);
  r = h.pass();
  EXPECT_TRUE(r.events.empty());  // one settle event per wait

  // Exactly 3 seconds have passed, which is enough: the settle limit is inclusive.
  h.now = kT + 3;
  r = h.pass();
  EXPECT_TRUE(r.events.empty());
  ASSERT_EQ(r.ready_files.size(), 1u);
  const HotFolderReadyFile& f = r.ready_files[0];
  EXPECT_EQ(f.kind, kHotFolderSourceImage);
  EXPECT_EQ(f.path, path);
  EXPECT_EQ(f.normalized_path, path);
  EXPECT_EQ(f.size_bytes, 9u);
  EXPECT_EQ(f.last_write_unix_seconds, kT);
  EXPECT_FALSE(f.content_signature.empty());
  // Path, size, whole-second time and content signature together name one version of a file, so a
  // rewrite under the same path gets another fingerprint. The 9 is the length of "png-bytes".
  EXPECT_EQ(f.fingerprint, path + "|9|" + std::to_string(kT) + "|sig:" + f.content_signature);
  EXPECT_EQ(r.ready_emitted_last_scan, 1u);
  EXPECT_EQ(r.pending_candidates_count, 0u);

  r = h.pass();  // the handed-over version is passed over in silence
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.ready_files.empty());
}

TEST(HotFolderScan, OldFileIsTakenOnTheSecondPass) {
  ScanHarness h;
  h.file("old.tif", "tiff");
  EXPECT_EQ(h.pass().events.size(), 1u);
  // The clock has not moved since the first pass, so settling is measured from the file's write
  // time and not from when it was first seen. A second look is still needed before the file is
  // taken.
  const auto r = h.pass();
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.ready_files.size(), 1u);
}

TEST(HotFolderScan, GrowingFileIsChangingOnEveryPass) {
  ScanHarness h;
  const std::string path = h.file("grow.png", "a");
  h.pass();
  for (int i = 0; i < 3; ++i) {
    test::append_text_file(path, "more");
    // The times run from kT - 99 to kT - 97, all well past settling, so it is the change since the
    // previous pass that holds the file back.
    test::set_file_mtime(path, kT - 100 + i + 1);
    const auto r = h.pass();
    EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder file still changing: " + path});
    EXPECT_TRUE(r.ready_files.empty());
  }
}

TEST(HotFolderScan, SameSizeRewriteWithinOneSecondCountsAsChange) {
  // Head and tail stay as they were, so only the nanoseconds tell.
  ScanHarness h;
  std::string bytes(300000, 'a');
  const std::string path = h.file("mid.png", bytes);
  test::set_file_mtime(path, kT - 100, 100);
  h.pass();
  bytes[150000] = 'b';
  test::write_text_file(path, bytes);
  // Both writes fall in the second kT - 100; the parts below the second are 100 and then 900.
  test::set_file_mtime(path, kT - 100, 900);
  auto r = h.pass();
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder file still changing: " + path});
  EXPECT_TRUE(r.ready_files.empty());
  // Nothing has changed since the previous pass, so this one may take the file.
  r = h.pass();
  ASSERT_EQ(r.ready_files.size(), 1u);
  EXPECT_EQ(r.ready_files[0].last_write_unix_seconds, kT - 100);  // stored keys stay in whole seconds
}

TEST(HotFolderScan, BatchingRotatesThroughTheSortedList) {
  ScanHarness h;
  // Raised well above the file count so that the ready limit cannot cut in and hide the effect of
  // the batch of 256.
  h.settings.max_ready_per_scan = 1000;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    // Zero padding makes the name order equal to the creation order, so paths[i] is also position
    // i in the sorted list.
    std::snprintf(name, sizeof name, "f%03d.png", i);
    paths.push_back(h.file(name, "x"));
  }
  auto r = h.pass();
  EXPECT_EQ(r.files_enumerated_last_scan, 300u);
  EXPECT_EQ(r.files_processed_last_scan, 256u);
  EXPECT_EQ(r.deferred_by_limits_last_scan, 44u);
  // One batching note comes first, then 256 detections, which puts the file at position i in event
  // i + 1.
  ASSERT_EQ(r.events.size(), 257u);
  EXPECT_EQ(r.events[0].message, "Hot Folder scan batching active: processing 256 of 300 files per pass.");
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::other);
  EXPECT_EQ(r.events[0].source_path, h.settings.folder_path);
  EXPECT_EQ(r.events[256].source_path, paths[255]);

  // The next pass starts at position 256 and wraps round to the start.
  r = h.pass();
  std::vector<std::string> detected;
  for (const auto& e : r.events) detected.push_back(e.source_path);
  EXPECT_EQ(detected, std::vector<std::string>(paths.begin() + 256, paths.end()));  // no second batching note
  // The 256 places of this pass go to the 44 files at the end of the list, seen for the first
  // time, and then to 212 from the start, which are on their second look and can be handed over.
  ASSERT_EQ(r.ready_files.size(), 212u);
  EXPECT_EQ(r.ready_files.front().path, paths[0]);
  EXPECT_EQ(r.ready_files.back().path, paths[211]);
}

TEST(HotFolderScan, ReadyLimitDefersTheRest) {
  ScanHarness h;
  for (int i = 0; i < 100; ++i) h.file("r" + std::to_string(1000 + i) + ".png", "x");
  // Detects all 100 files without handing any over, so the next pass finds more ready files than
  // its limit of 64.
  h.pass();
  auto r = h.pass();
  EXPECT_EQ(r.ready_files.size(), 64u);
  EXPECT_EQ(r.deferred_by_limits_last_scan, 36u);
  EXPECT_EQ(messages(r), std::vector<std::string>{
                             "Hot Folder ready batch limit reached (64); remaining files will be queued in next pass."});
  // The note concerns the batch as a whole, so it names no source file.
  EXPECT_EQ(r.events[0].source_path, "");
  // The 36 deferred files kept their place as candidates and are handed over now.
  r = h.pass();
  EXPECT_EQ(r.ready_files.size(), 36u);
}

TEST(HotFolderScan, ArchiveThatStaysIncompleteIsDroppedOnTheFifthProbe) {
  ScanHarness h;
  h.zip_answer = {1, "EOCD not found"};
  const std::string path = h.file("in.zip", "PK-partial");
  h.pass();
  std::uint64_t not_ready = 0;
  std::vector<std::string> seen;
  // Each of these passes probes once. The first four raise the not-ready counter but report it in
  // a single event, and the fifth gives up with a warning.
  for (int i = 0; i < 5; ++i) {
    const auto r = h.pass();
    not_ready += r.counters[counter_index(HotFolderCounterKind::zip_not_ready_yet)];
    for (const auto& m : messages(r)) seen.push_back(m);
    if (i == 4) {
      EXPECT_EQ(r.events.back().level, HotFolderEventLevel::warning);
      EXPECT_EQ(r.events.back().kind, HotFolderEventKind::dropped_invalid);
      EXPECT_FALSE(r.events.back().archive_fingerprint.empty());
      EXPECT_EQ(r.counters[counter_index(HotFolderCounterKind::dropped_invalid)], 1u);
    }
  }
  EXPECT_EQ(not_ready, 4u);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Hot Folder archive not ready yet: " + path,
                      "Hot Folder dropped invalid archive: " + path + " (EOCD not found after 5 stable probes)"}));
  const auto later = h.pass();  // the dropped version stays quiet
  EXPECT_TRUE(later.events.empty());
  // Seven passes made just five probes: neither the detecting pass nor the one after the drop
  // opened the archive.
  EXPECT_EQ(h.zip_probe_calls, 5);

  // A new version starts again; an invalid one is dropped at once.
  h.zip_answer = {2, "not a ZIP"};
  // The time is the same as before, but the size goes from 10 to 14 bytes. The drop applied to the
  // old version, not to the path, so the file is detected afresh.
  h.file("in.zip", "PK-other-bytes");
  EXPECT_EQ(messages(h.pass()), std::vector<std::string>{"Hot Folder detected new file: " + path});
  EXPECT_EQ(messages(h.pass()), std::vector<std::string>{"Hot Folder dropped invalid archive: " + path + " (not a ZIP)"});

  h.zip_answer = {0, "ok"};
  h.file("in.zip", "PK-complete-now");
  h.pass();
  const auto r = h.pass();
  ASSERT_EQ(r.ready_files.size(), 1u);
  EXPECT_EQ(r.ready_files[0].kind, kHotFolderSourceZip);
}

TEST(HotFolderScan, ReplacedAndDeletedHandedOverFiles) {
  ScanHarness h;
  const std::string path = h.file("a.png", "one");
  const std::string other = h.file("b.png", "two");
  h.pass();
  const auto taken = h.pass();
  ASSERT_EQ(taken.ready_files.size(), 2u);
  // Ready files come in name order, so index 0 is a.png and index 1 is b.png.
  const std::string old_fp = taken.ready_files[0].fingerprint;

  // The write time stays equal, and the size grows from 3 to 14 bytes. The old version is reported
  // missing under its old fingerprint, so that a receiver can tell which one to withdraw, and the
  // new one starts over as detected.
  h.file("a.png", "one, rewritten");
  auto r = h.pass();
  ASSERT_EQ(r.missing_sources.size(), 1u);
  EXPECT_EQ(r.missing_sources[0].path, path);
  EXPECT_EQ(r.missing_sources[0].kind, kHotFolderSourceImage);
  EXPECT_EQ(r.missing_sources[0].archive_fingerprint, old_fp);
  EXPECT_EQ(messages(r), (std::vector<std::string>{"Hot Folder source replaced/updated; old version invalidated: " + path,
                                                   "Hot Folder detected new file: " + path}));
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::dropped_invalid);
  EXPECT_EQ(r.events[0].level, HotFolderEventLevel::info);
  EXPECT_EQ(r.events[0].archive_fingerprint, old_fp);

  // A deletion raises no event and shows up just in the missing sources. The same pass still hands
  // over the rewritten a.png.
  fs::remove(other);
  r = h.pass();
  EXPECT_TRUE(r.events.empty());
  ASSERT_EQ(r.missing_sources.size(), 1u);
  EXPECT_EQ(r.missing_sources[0].path, other);
  EXPECT_EQ(r.missing_sources[0].archive_fingerprint, taken.ready_files[1].fingerprint);
  EXPECT_EQ(r.ready_files.size(), 1u);  // the new version of a.png
  // A missing source is reported once and then forgotten.
  EXPECT_TRUE(h.pass().missing_sources.empty());
}

TEST(HotFolderScan, JournalledVersionIsNeverReported) {
  ScanHarness h;
  const std::string path = h.file("kept.png", "kept");
  std::string sig;
  ASSERT_TRUE(compute_path_content_signature(path, sig));
  // The entry has to match the file in path, size (4 bytes), whole-second time and signature,
  // which is why the signature is computed from the file itself.
  h.journal.upsert(path, 4, kT - 100, sig);
  for (int i = 0; i < 3; ++i) {
    const auto r = h.pass();
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.ready_files.empty());
  }
}

TEST(HotFolderScan, FolderThatGoesAwayAndComesBack) {
  ScanHarness h;
  const std::string path = h.file("a.png", "x");
  h.pass();  // detected
  const fs::path away = h.folder.string() + ".away";
  // Moving the folder away makes its path vanish while the files and their times stay intact for
  // the return.
  fs::rename(h.folder, away);
  auto r = h.pass();
  EXPECT_FALSE(r.path_available);
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder path is not available: " + h.settings.folder_path});
  EXPECT_EQ(r.events[0].level, HotFolderEventLevel::warning);
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::path_unavailable);
  EXPECT_EQ(r.counters[counter_index(HotFolderCounterKind::path_unavailable_events)], 1u);
  // The candidate is remembered during the outage. That is why the file is handed over as soon as
  // the folder is back, with no second detection.
  EXPECT_EQ(r.pending_candidates_count, 1u);
  // An outage is announced once, not on every pass.
  EXPECT_TRUE(h.pass().events.empty());

  fs::rename(away, h.folder);
  r = h.pass();
  EXPECT_TRUE(r.path_available);
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder path is available again: " + h.settings.folder_path});
  ASSERT_EQ(r.ready_files.size(), 1u);  // it continued where it was
  EXPECT_EQ(r.ready_files[0].path, path);

  h.file("plain-file", "x");
  // A path that exists but is a regular file counts as unavailable too.
  h.settings.folder_path = (h.folder / "plain-file").string();
  r = h.pass();
  EXPECT_FALSE(r.path_available);
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(HotFolderScan, PartialAndUnsupportedNamesAreNeverExamined) {
  struct Case {
    const char* name;
    bool partial;
  };
  // The check looks at the last path component alone and ignores case: a directory called dir.part
  // does not matter, and neither does a name that merely starts with "part".
  const Case cases[] = {{"~$a.psd", true},      {"x.~lock.png#", true},  {"a.TMP", true},
                        {"b.png.part", true},   {"c.partial", true},     {"d.crdownload", true},
                        {"e.download", true},   {"/dir/~$x.png", true},  {"a.png", false},
                        {"part.png", false},    {"/dir.part/a.png", false}};
  for (const Case& c : cases) EXPECT_EQ(is_partial_download_name(c.name), c.partial) << c.name;

  ScanHarness h;
  h.file("~$a.psd", "x");
  h.file("x.~lock.a.png", "x");
  h.file("notes.txt", "x");
  h.file("b.png.part", "x");
  for (int i = 0; i < 2; ++i) {
    const auto r = h.pass();
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.ready_files.empty());
    // Skipped files still count as enumerated, so this proves that they were listed and then
    // passed over.
    EXPECT_EQ(r.files_enumerated_last_scan, 4u);
  }
}

TEST(HotFolderScan, NameThatIsNotUtf8IsSkippedWithOneWarning) {
  ScanHarness h;
  // The bytes 0xFF and 0xFE cannot occur in valid UTF-8.
  h.file(std::string("bad\xff\xfe.png"), "x");
  h.file("good.png", "x");
  auto r = h.pass();
  ASSERT_EQ(r.events.size(), 2u);
  // The doubled backslashes give a literal \xFF in the text, so the event can show the name
  // without carrying the invalid bytes itself.
  const std::string shown = h.settings.folder_path + "/bad\\xFF\\xFE.png";
  EXPECT_EQ(r.events[0].message, "Hot Folder skipped a file whose name is not valid UTF-8: " + shown);
  EXPECT_EQ(r.events[0].level, HotFolderEventLevel::warning);
  EXPECT_EQ(r.events[0].source_path, shown);
  r = h.pass();
  EXPECT_TRUE(r.events.empty());
  ASSERT_EQ(r.ready_files.size(), 1u);
  EXPECT_EQ(r.ready_files[0].path, h.settings.folder_path + "/good.png");
}

TEST(HotFolderScan, RealReadyProbeWaitsForTheWriterToClose) {
  ScanHarness h;
  h.probes.ready_probe = nullptr;  // the default probe
  const std::string path = h.file("held.png", "bytes");
  // The descriptor stays open for writing but nothing is written. Size and time hold still, so
  // just the ready probe can tell that a writer is present.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  h.pass();
  auto r = h.pass();
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder file locked / not ready: " + path});
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::locked_not_ready);
  EXPECT_TRUE(h.pass().events.empty());

  h.settings.ready_checks_enabled = false;  // without checks it would be taken now
  // A second harness with its own empty state looks at the same folder, because its settings,
  // including the path, are copied from the first. It needs its own detecting pass before it can
  // take the file, and the memory of the first harness is not disturbed.
  ScanHarness unchecked;
  unchecked.probes.ready_probe = nullptr;
  unchecked.settings = h.settings;
  unchecked.pass();
  EXPECT_EQ(unchecked.pass().ready_files.size(), 1u);
  // Must be back on before the first harness scans again, or its last pass would not show that
  // closing the file is what released it.
  h.settings.ready_checks_enabled = true;

  ASSERT_EQ(::close(fd), 0);
  r = h.pass();
  ASSERT_EQ(r.ready_files.size(), 1u);
  EXPECT_EQ(r.ready_files[0].path, path);
}

TEST(HotFolderScan, RealZipProbeOnAnArchiveWrittenInTwoHalves) {
  ScanHarness h;
  h.probes.zip_probe = nullptr;
  test::ZipFixture fixture;
  fixture.entries.push_back(test::zip_entry("a.png", std::string(5000, 'z')));
  const auto bytes = test::build_zip(fixture);
  const std::string path = (h.folder / "in.zip").string();
  // A ZIP archive has its closing directory record at the end, so the first half alone looks
  // incomplete rather than invalid.
  test::write_bytes_file(path, test::ZipBytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
  test::set_file_mtime(path, kT - 100);
  h.pass();
  auto r = h.pass();
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder archive not ready yet: " + path});
  test::write_bytes_file(path, bytes);
  // The full archive is a change from the half seen before, so it gets one "still changing" pass
  // and is probed again on the next.
  test::set_file_mtime(path, kT - 99);
  EXPECT_EQ(messages(h.pass()), std::vector<std::string>{"Hot Folder file still changing: " + path});
  r = h.pass();
  ASSERT_EQ(r.ready_files.size(), 1u);
  EXPECT_EQ(r.ready_files[0].size_bytes, bytes.size());
}

TEST(HotFolderScan, DisabledForgetsAndStopDeliversNothing) {
  ScanHarness h;
  const std::string path = h.file("a.png", "x");
  h.pass();
  h.settings.enabled = false;
  auto r = h.pass();
  EXPECT_FALSE(r.path_available);
  EXPECT_TRUE(r.events.empty());
  // Switching off clears the candidates, which is why the same file is reported as new once
  // scanning is on again.
  EXPECT_TRUE(h.state.candidates.empty());
  h.settings.enabled = true;
  EXPECT_EQ(messages(h.pass()), std::vector<std::string>{"Hot Folder detected new file: " + path});

  // The file would be due for handing over now, so an empty result shows that the stop request
  // held it back. It remains a candidate for a later pass.
  h.probes.stop_requested = [] { return true; };
  r = h.pass();
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.ready_files.empty());
  EXPECT_EQ(h.state.candidates.size(), 1u);  // memory untouched by the cut pass
}

TEST(HotFolderScan, FolderThatCannotBeListedKeepsItsMemory) {
  // Permission bits do not hold back root, so the listing below fails only for an ordinary user.
  ZELVO_RUN_UNPRIVILEGED();
  ScanHarness h;
  h.file("a.png", "x");
  h.pass();
  const auto taken = h.pass();
  ASSERT_EQ(taken.ready_files.size(), 1u);
  // With just the execute bit the folder still exists and can be entered, but its entries cannot
  // be read.
  fs::permissions(h.folder, fs::perms::owner_exec, fs::perm_options::replace);
  const auto r = h.pass();
  // Restored before the checks so that the folder is usable again whatever they find.
  fs::permissions(h.folder, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_FALSE(r.path_available);
  // A failed listing must not pass for an empty folder, or the file already handed over would be
  // reported as deleted.
  EXPECT_TRUE(r.missing_sources.empty());
  EXPECT_EQ(h.state.handed_over.size(), 1u);
}

}  // namespace
}  // namespace qor
