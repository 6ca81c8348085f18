/*
 * Checks the way from a PrintExp folder on disk to a verdict on whether the capture in it equals
 * the sent print file. The tests climb in layers: resolving the folder, reading the receive log,
 * listing and filtering candidates, comparing bytes, and finally verify_printexp_capture, which
 * joins these steps. Where files are needed they are real ones in temporary directories, and
 * CapturedSend has a fake controller write them from a loopback transfer. Modification times are
 * set after the writes, since the listing order depends on them, and CountingWait records the
 * waits instead of sleeping.
 */
#include "gui/runtime/rip_jobs/delivery/printexp_capture.h"
#include "gui/runtime/rip_jobs/delivery/printexp_receive_log.h"
#include "gui/runtime/rip_jobs/delivery/printexp_verify.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output.h"

#include "support/fake_printer_controller.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. Different data at each position lets a shifted or swapped section show up as a
// mismatch.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Several callers name folders they have not made, such as temp/s1, and rely on write_text to
// create them.
void put(const fs::path& path, const std::string& bytes) { test::write_text(path, bytes); }

// Sets the modification time so that listings order deterministically.
void set_time(const fs::path& path, std::int64_t seconds) {
  // The access time is left as it is. Call this after the last write to the file, or after the
  // last entry is added to a folder, because either one moves the modification time again.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Resolved {
  bool ok = false;
  std::string capture;
  std::string log;
  std::string error;
};

Resolved resolve(const std::string& folder) {
  Resolved r;
  r.ok = resolve_printexp_capture_folder(folder, r.capture, r.log, &r.error);
  return r;
}

// The enabled flag has to be set here: default options are switched off, and the tests for
// "disabled" depend on that.
PrintExpCaptureOptions options_for(const fs::path& folder) {
  PrintExpCaptureOptions o;
  o.enabled = true;
  o.capture_folder = folder.string();
  return o;
}

// Whichever of the three folders is configured, the result should be the same capture and log
// pair, with the names matched in any of the letter cases used here. A root without temp is
// accepted as the capture folder itself, but a log folder without a temp beside it fails. A
// missing log is not an error and leaves that path empty.
TEST(PrintExpFolders, TheConfiguredFolderMayBeTheRootItsTempOrItsLog) {
  const fs::path root = test::make_temp_dir("printexp_root");
  fs::create_directories(root / "full" / "temp");
  fs::create_directories(root / "full" / "Log");
  fs::create_directories(root / "upper" / "TEMP");
  fs::create_directories(root / "upper" / "Log");
  fs::create_directories(root / "bare");
  fs::create_directories(root / "nolog" / "temp");
  fs::create_directories(root / "logonly" / "LOG");
  const std::string full = (root / "full").string();

  struct Case {
    std::string configured;
    std::string capture;  // empty: fails
    std::string log;
    std::string error;
  };
  const Case cases[] = {
      {full, full + "/temp", full + "/Log", ""},
      {full + "/", full + "/temp", full + "/Log", ""},  // trailing separator: a root
      {(root / "upper" / "TEMP").string(), (root / "upper" / "TEMP").string(), (root / "upper" / "Log").string(), ""},
      {full + "/Log", full + "/temp", full + "/Log", ""},
      {(root / "logonly" / "LOG").string(), "", "", "temp_folder_not_found"},
      {(root / "bare").string(), (root / "bare").string(), "", ""},  // no temp: the root holds the captures
      {(root / "nolog").string(), (root / "nolog" / "temp").string(), "", ""},
      {"", "", "", "folder_empty"},
      {(root / "missing").string(), "", "", "folder_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    const Resolved r = resolve(c.configured);
    EXPECT_EQ(r.ok, c.error.empty());
    // Both sides are normalized because a configured trailing separator, or a step up from the log
    // folder, may leave the path spelled differently while it names the same place.
    EXPECT_EQ(fs::path(r.capture).lexically_normal(), fs::path(c.capture).lexically_normal());
    EXPECT_EQ(fs::path(r.log).lexically_normal(), fs::path(c.log).lexically_normal());
    EXPECT_EQ(r.error, c.error);
  }
}

// A line with a lower-case temp folder opens a record, and later lines fill the newest one.
// "bytes=2048 4096" sets the total to 2048, the number right after the equals sign. "2048 2040"
// then counts as a saved pair, since both reach half of 2048. In the last record 100 is below half
// of 4096, so the pair "100 5000" is dropped.
TEST(PrintExpReceiveLog, SessionLinesOpenRecordsAndNumberLinesFillThem) {
  const fs::path folder = test::make_temp_dir("printexp_log");
  const fs::path log = folder / "rp.log";
  put(log,
      "bytes=1 before any session\n"
      "open C:\\PrintExp\\temp\\job_42\\x_section0.prn\n"
      "bytes=2048 4096\r\n"
      "2048 2040\n"
      "start temp/A1/file.prn size=77\n"
      "10 20\n"
      "open D:\\PrintExp\\Temp\\ignored\n"
      "open temp\\\\//job_42\\again\n"
      "total=4096\n"
      "100 5000\n");
  const auto records = read_printexp_receive_log(log.string());
  // The number line before any session and the line with "Temp" open nothing. The second job_42
  // line opens a record of its own rather than reusing the first, and its run of mixed separators
  // is skipped as one.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].session, "job_42");
  EXPECT_TRUE(records[0].has_total && records[0].has_saved);
  EXPECT_EQ(records[0].total, 2048u);
  EXPECT_EQ(records[0].saved, 2040u);
  // The session line's own number is not read; two numbers before a total change nothing.
  EXPECT_EQ(records[1].session, "A1");
  EXPECT_FALSE(records[1].has_total);
  EXPECT_FALSE(records[1].has_saved);
  // A pair that is not both at least half the total changes nothing.
  EXPECT_EQ(records[2].session, "job_42");
  EXPECT_EQ(records[2].total, 4096u);
  EXPECT_FALSE(records[2].has_saved);

  // A missing log and a path that is a folder both read as no records, so callers need no separate
  // error path.
  EXPECT_TRUE(read_printexp_receive_log((folder / "missing.log").string()).empty());
  EXPECT_TRUE(read_printexp_receive_log(folder.string()).empty());
}

TEST(PrintExpReceiveLog, OnlyTheLastFourMebibytesAreRead) {
  const fs::path folder = test::make_temp_dir("printexp_tail");
  std::string text = "open temp\\early\\a.prn\n";
  // This filler is as long as the whole tail, so the "early" line in front of it falls outside
  // what is read. The tail starts in the middle of the filler, and that cut line must not open a
  // record.
  text += std::string(kPrintExpReceiveLogTailBytes, 'x') + "\n";
  text += "open temp\\late\\b.prn\nbytes=10\n";
  put(folder / "rp.log", text);
  const auto records = read_printexp_receive_log((folder / "rp.log").string());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].session, "late");
  EXPECT_EQ(records[0].total, 10u);
  // The last line is exactly 9 bytes including its newline, so the tail holds it and nothing of
  // the line before.
  EXPECT_EQ(read_file_tail((folder / "rp.log").string(), 9), "bytes=10\n");
}

TEST(PrintExpReceiveLog, ScannersReadSessionsAndNumbers) {
  EXPECT_EQ(extract_receive_log_session("x temp\\job_42\\y"), "job_42");
  // Dots, dashes and underscores belong to a session name; the space ends it.
  EXPECT_EQ(extract_receive_log_session("temp/a.b-c_d e"), "a.b-c_d");
  EXPECT_EQ(extract_receive_log_session("Temp\\job"), "");
  EXPECT_EQ(extract_receive_log_session("temp\\"), "");
  EXPECT_EQ(extract_receive_log_session("temp"), "");
  // A number counts only directly after the equals sign: "b=x2" gives nothing, and the
  // free-standing 3 is skipped as well.
  EXPECT_EQ(parse_numbers_after_equals("a=1 b=x2 3 c=4"), (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(parse_numbers_after_equals("bytes=2048 4096"), (std::vector<std::uint64_t>{2048}));
  EXPECT_EQ(parse_numbers_after_equals("a= b=7"), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(parse_numbers_after_equals("a=1 b="), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(parse_numbers_after_equals("12 34"), (std::vector<std::uint64_t>{}));
  // Letters split numbers, and a leading zero does not mean octal: 045 is 45.
  EXPECT_EQ(parse_all_numbers("x12y3 045"), (std::vector<std::uint64_t>{12, 3, 45}));
}

TEST(PrintExpCandidates, CapturesAreFilesOrSessionFoldersOfOrderedSections) {
  const fs::path temp = test::make_temp_dir("printexp_list");
  for (const char* name : {"job_section2.prn", "job_section0.prn", "job_section1.prn", "notes.txt"}) {
    put(temp / "s1" / name, std::string(10, 'a'));
  }
  // Sorted by name, section10 would come before section9. The pair checks that sections are
  // ordered by their number.
  put(temp / "s2" / "section10.prn", "b");
  put(temp / "s2" / "section9.prn", "c");
  fs::create_directories(temp / "empty_session");
  put(temp / "empty_session" / "a.prn", "d");  // no section file: no candidate
  put(temp / "A.PRN", "12345");
  // None of these may be listed: wrong endings, no ending, and a section file lying loose in temp
  // instead of in a session folder.
  for (const char* name : {"A.prn.tmp", "A.txt", "capture_section0.prn", "noext"}) put(temp / name, "z");
  // A session counts as old as its newest part. s1 has folder time 100 but files at 300, so it
  // sorts by 300; s2 has files at 150 but folder time 200, so it sorts by 200. A.PRN at 250 lands
  // between them.
  set_time(temp / "s1", 100);
  for (const char* name : {"job_section0.prn", "job_section1.prn", "job_section2.prn"}) set_time(temp / "s1" / name, 300);
  set_time(temp / "s2", 200);
  set_time(temp / "s2" / "section10.prn", 150);
  set_time(temp / "s2" / "section9.prn", 150);
  set_time(temp / "A.PRN", 250);

  // A limit of 0 means no limit, so all three candidates come back; the limit of 2 below cuts the
  // list.
  const auto candidates = list_printexp_capture_candidates(temp.string(), 0);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].session, "s1");  // newest first: a section file's time counts
  EXPECT_EQ(candidates[0].kind, "sections");
  ASSERT_EQ(candidates[0].files.size(), 3u);
  EXPECT_EQ(candidates[0].files[0].filename(), "job_section0.prn");
  EXPECT_EQ(candidates[0].files[2].filename(), "job_section2.prn");
  // Three sections of 10 bytes each; the 10 bytes of notes.txt in the same folder are not counted.
  EXPECT_EQ(candidates[0].size, 30u);
  EXPECT_EQ(candidates[0].section_count, 3u);
  EXPECT_EQ(candidates[1].kind, "file");
  EXPECT_EQ(candidates[1].path, temp / "A.PRN");
  // A loose file has no session folder of its own, so it takes the name of the folder it lies in.
  EXPECT_EQ(candidates[1].session, temp.filename().string());
  EXPECT_EQ(candidates[2].files[0].filename(), "section9.prn");
  EXPECT_EQ(candidates[2].files[1].filename(), "section10.prn");

  EXPECT_EQ(list_printexp_capture_candidates(temp.string(), 2).size(), 2u);
  EXPECT_TRUE(list_printexp_capture_candidates((temp / "missing").string(), 0).empty());
  // A section number needs digits after "section"; without them the marker kNoCaptureSection is
  // returned.
  EXPECT_EQ(capture_section_number("x_section"), kNoCaptureSection);
  EXPECT_EQ(capture_section_number("plain.prn"), kNoCaptureSection);
  EXPECT_EQ(capture_section_number("a_section_0012.prn"), 12u);
}

TEST(PrintExpCandidates, SnapshotsTellNewAndChangedCaptures) {
  const fs::path root = test::make_temp_dir("printexp_snap");
  const fs::path temp = root / "temp";
  put(temp / "old.prn", "old");
  set_time(temp / "old.prn", 100);
  // The snapshot has to be taken before new.prn is written, as it is the baseline that the later
  // listing is compared with.
  const PrintExpCaptureSnapshot before = snapshot_printexp_capture(options_for(root));
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.reason, "ok");
  EXPECT_EQ(before.location, temp.string());
  ASSERT_EQ(before.entries.size(), 1u);
  EXPECT_EQ(before.entries[0].name, (temp / "old.prn").string());

  put(temp / "new.prn", "new");
  const auto listed = list_printexp_capture_candidates(temp.string(), 0);
  ASSERT_EQ(listed.size(), 2u);
  std::vector<std::string> changed;
  for (const auto& c : listed) {
    if (capture_candidate_changed(c, before)) changed.push_back(c.path.filename().string());
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"new.prn"}));
  set_time(temp / "old.prn", 101);
  // The candidate is built anew to pick up the new time. Size and content are unchanged, so one
  // second of difference in the modification time is enough to count as changed.
  EXPECT_TRUE(capture_candidate_changed(make_file_capture_candidate(temp / "old.prn"), before));

  PrintExpCaptureOptions disabled;
  EXPECT_EQ(snapshot_printexp_capture(disabled).reason, "disabled");
  PrintExpCaptureOptions missing = options_for(root / "nowhere");
  const auto failed = snapshot_printexp_capture(missing);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.reason, "folder_not_found");
}

// The changed captures are chosen first, then narrowed to the logged session. With a and b
// changed, session s2 leaves b, while the unknown s9 matches neither and keeps both. Without
// knowledge of changes, an unmatched session leaves nothing, since old captures could otherwise
// pass for new ones.
TEST(PrintExpCandidates, TheFilterPrefersChangedCapturesAndTheLoggedSession) {
  PrintExpCaptureCandidate a, b, c;
  a.path = "/cap/a";
  a.session = "s1";
  b.path = "/cap/b";
  b.session = "s2";
  c.path = "/cap/c";
  c.session = "s2";
  const std::vector<PrintExpCaptureCandidate> all{a, b, c};
  const auto paths = [](const std::vector<PrintExpCaptureCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.path.string());
    return out;
  };
  PrintExpCaptureOptions o;
  o.changed_roots = {"/cap/a", "/cap/b"};
  EXPECT_EQ(paths(filter_capture_candidates(all, o, "s2")), (std::vector<std::string>{"/cap/b"}));
  EXPECT_EQ(paths(filter_capture_candidates(all, o, "s9")), (std::vector<std::string>{"/cap/a", "/cap/b"}));
  o.changed_roots.clear();
  EXPECT_EQ(paths(filter_capture_candidates(all, o, "")), (std::vector<std::string>{"/cap/a", "/cap/b", "/cap/c"}));
  EXPECT_EQ(paths(filter_capture_candidates(all, o, "s2")), (std::vector<std::string>{"/cap/b", "/cap/c"}));
  EXPECT_TRUE(filter_capture_candidates(all, o, "s9").empty());
  o.before_send.ok = true;
  // With no changed roots given, the snapshot decides instead: a is in it unaltered and drops out,
  // so b and c count as changed and remain although s9 matches neither.
  o.before_send.entries = {make_capture_snapshot_entry(a)};
  EXPECT_EQ(paths(filter_capture_candidates(all, o, "s9")), (std::vector<std::string>{"/cap/b", "/cap/c"}));
}

TEST(PrintExpComparison, TheCaptureIsComparedByteForByteAcrossItsSections) {
  const fs::path folder = test::make_temp_dir("printexp_compare");
  const std::string sent = pattern_bytes(200000, 12);
  const fs::path sent_path = folder / "sent.prt";
  put(sent_path, sent);
  std::string flipped = sent;
  // Inverting the bits always gives a different byte. Offset 150000 lies 50000 bytes into the
  // second section of the "flipped byte" case, so the reported offset must count across sections,
  // not within one.
  flipped[150000] = static_cast<char>(~flipped[150000]);

  const auto sections = [&](const std::string& name, const std::vector<std::pair<int, std::string>>& parts) {
    for (const auto& [number, bytes] : parts) {
      put(folder / name / ("x_section" + std::to_string(number) + ".prn"), bytes);
    }
    return make_sections_capture_candidate(folder / name);
  };
  const auto file = [&](const std::string& name, const std::string& bytes) {
    put(folder / name, bytes);
    return make_file_capture_candidate(folder / name);
  };

  struct Case {
    const char* name;
    PrintExpCaptureCandidate candidate;
    std::string result;
    std::uint64_t offset;
  };
  PrintExpCaptureCandidate grown = file("grown.prn", sent);
  // The file on disk is complete and equal to the sent one; only the listed size is 5 bytes short.
  // Such a capture was still being written when listed, so it must not pass as exact.
  grown.size -= 5;  // listed before its last bytes arrived
  PrintExpCaptureCandidate vanished = file("vanished.prn", sent);
  // Removed after the candidate was made, so the failure comes from opening the file during the
  // comparison.
  fs::remove(folder / "vanished.prn");
  const Case cases[] = {
      {"exact in sections", sections("ok", {{0, sent.substr(0, 65536)}, {1, sent.substr(65536)}}), "exact_match",
       0},
      {"flipped byte", sections("flip", {{0, flipped.substr(0, 100000)}, {1, flipped.substr(100000)}}),
       "byte_mismatch", 150000},
      {"starts at 1", sections("gap1", {{1, sent}}), "capture_sections_missing", 0},
      {"skips one", sections("gap2", {{0, sent.substr(0, 1000)}, {2, sent.substr(1000)}}), "capture_sections_missing",
       1000},
      {"prefix", file("prefix.prn", sent.substr(0, 70000)), "size_mismatch", 70000},
      {"longer", file("longer.prn", sent + "tail"), "size_mismatch", 200000},
      {"empty", file("empty.prn", ""), "size_mismatch", 0},
      {"grew after listing", grown, "size_mismatch", 200000},
      {"vanished", vanished, "candidate_open_failed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrintExpCaptureComparison r = compare_capture_candidate(sent_path.string(), c.candidate);
    EXPECT_EQ(r.result, c.result);
    // For a size mismatch the offset is the length of the part that agreed, for example 70000 for
    // the prefix. For a missing section it is where the gap begins: 0 when section 0 is absent,
    // 1000 when section 1 is absent after 1000 bytes.
    EXPECT_EQ(r.mismatch_offset, c.offset);
    EXPECT_EQ(r.exact, c.result == "exact_match");
    EXPECT_EQ(r.source_size, sent.size());
  }
  EXPECT_EQ(compare_capture_candidate((folder / "gone.prt").string(), make_file_capture_candidate(folder / "prefix.prn"))
                .result,
            "source_open_failed");
}

// Records each requested wait instead of sleeping, so the tests can count the passes without
// delay. The returned function holds a pointer to this object, which must outlive it.
struct CountingWait {
  std::vector<std::chrono::milliseconds> waits;
  PrintExpWait function() {
    return [this](std::chrono::milliseconds span) { waits.push_back(span); };
  }
};

// A print file sent over loopback to a controller that writes what it got
// as PrintExp does: the session folder s1 with sections of 1 MiB.
struct CapturedSend {
  // The order of these members matters: path is built from root, and members are initialized in
  // the order they are declared.
  fs::path root = test::make_temp_dir("printexp_send");
  // Two full sections of 1 MiB and a third of 12345 bytes, which is where the section count of 3
  // comes from.
  std::string bytes = pattern_bytes((2u << 20) + 12345, 21);
  std::string path = (root / "job.prt").string();

  // The whole transfer takes place in the constructor. The controller ends with it, and the tests
  // work on the files it left under root.
  explicit CapturedSend(test::ControllerCapture capture) {
    put(path, bytes);
    capture.root = root / "PrintExp";
    capture.split_bytes = 1u << 20;
    fs::create_directories(root / "PrintExp" / "temp");
    test::ControllerScript script;
    script.capture = capture;
    test::FakePrinterController controller({}, script);
    TcpOutputEndpoint endpoint;
    endpoint.port = controller.port();
    endpoint.safe_transfer_speed = false;
    tcp_output_send_file(path, endpoint, {}, {}, {});
  }
  PrintExpCaptureOptions options() const { return options_for(root / "PrintExp"); }
};

TEST(PrintExpVerification, ACaptureOfTheSentFileIsFoundAndCheckedAgainstTheLog) {
  CountingWait wait;
  {
    CapturedSend sent({});
    ASSERT_TRUE(fs::exists(sent.root / "PrintExp" / "temp" / "s1" / "x_section1.prn"));
    const auto v = verify_printexp_capture(sent.path, sent.options(), wait.function());
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.result, "exact_match");
    EXPECT_EQ(v.candidate_kind, "sections");
    // For a capture in sections the name reported is that of the first section file, not of the
    // session folder.
    EXPECT_EQ(v.candidate_name, "x_section0.prn");
    EXPECT_EQ(v.session_name, "s1");
    EXPECT_EQ(v.section_count, 3u);
    EXPECT_EQ(v.source_name, "job.prt");
    EXPECT_TRUE(v.has_receive_total && v.has_saved_total);
    EXPECT_EQ(v.receive_total, sent.bytes.size());
    EXPECT_FALSE(v.log_folder.empty());
    EXPECT_TRUE(wait.waits.empty());  // found in the first pass
  }
  {
    test::ControllerCapture capture;
    // The flipped byte lies in the first section. Lengths still agree, so size_match stays true
    // while the contents differ.
    capture.flip_offset = 100000;
    CapturedSend sent(capture);
    const auto v = verify_printexp_capture(sent.path, sent.options(), wait.function());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.result, "byte_mismatch");
    EXPECT_EQ(v.mismatch_offset, 100000u);
    EXPECT_TRUE(v.found_candidate);
    EXPECT_TRUE(v.size_match);
  }
  {
    test::ControllerCapture capture;
    // The log can overrule a perfect capture: the bytes match, so exact_match is true, but a
    // logged total of 1000 differs from the size sent and ok turns false.
    capture.log_total = 1000;
    CapturedSend sent(capture);
    const auto v = verify_printexp_capture(sent.path, sent.options(), wait.function());
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(v.exact_match);
    EXPECT_TRUE(v.found_candidate);
    EXPECT_EQ(v.result, "receive_log_total_mismatch");
    EXPECT_EQ(v.receive_total, 1000u);
  }
  {
    test::ControllerCapture capture;
    capture.write_log = false;
    CapturedSend sent(capture);
    // The folder itself goes too, so that none is resolved. Without a log the byte comparison
    // alone decides, and the result is still ok.
    fs::remove_all(sent.root / "PrintExp" / "Log");
    const auto v = verify_printexp_capture(sent.path, sent.options(), wait.function());
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.log_folder.empty());
    EXPECT_FALSE(v.has_receive_total);
  }
}

TEST(PrintExpVerification, WithoutACaptureThePassesWaitBetweenThemAndEndNotFound) {
  const fs::path root = test::make_temp_dir("printexp_none");
  fs::create_directories(root / "temp");
  const std::string sent = (root / "job.prt").string();
  put(sent, std::string(4096, 'q'));
  put(root / "Log" / "rp.log", "open temp\\s7\\a.prn\nbytes=4096\n");

  CountingWait wait;
  PrintExpCaptureOptions o = options_for(root);
  const auto v = verify_printexp_capture(sent, o, wait.function());
  EXPECT_EQ(v.result, "capture_not_found");
  // Waits come between passes and not after the last one, so the default of eight passes gives
  // seven waits, 1750 ms in all.
  EXPECT_EQ(wait.waits, std::vector<std::chrono::milliseconds>(7, 250ms));
  EXPECT_EQ(v.session_name, "s7");  // from the log's record of this size
  EXPECT_EQ(v.receive_total, 4096u);

  CountingWait once;
  // Zero attempts still make one pass: the answer is "capture_not_found" and no wait is asked for.
  o.attempts = 0;
  EXPECT_EQ(verify_printexp_capture(sent, o, once.function()).result, "capture_not_found");
  EXPECT_TRUE(once.waits.empty());

  PrintExpCaptureOptions disabled;
  const auto off = verify_printexp_capture(sent, disabled, once.function());
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.result, "disabled");
  // The disabled check ends before it looks at the source, so even the name stays empty. For a
  // deleted source the name is still filled in, because it comes from the path.
  EXPECT_TRUE(off.source_name.empty());

  const auto missing = verify_printexp_capture((root / "deleted.prt").string(), o, once.function());
  EXPECT_EQ(missing.result, "source_missing");
  EXPECT_EQ(missing.source_name, "deleted.prt");
  EXPECT_EQ(missing.source_size, 0u);

  EXPECT_EQ(verify_printexp_capture(sent, options_for(root / "nowhere"), once.function()).result, "folder_not_found");
}

TEST(PrintExpVerification, TheBestNearMissIsReportedOnlyWhenItIsClose) {
  const fs::path root = test::make_temp_dir("printexp_near");
  const fs::path temp = root / "temp";
  fs::create_directories(temp);
  const std::string sent = pattern_bytes(10000000, 31);
  const std::string sent_path = (root / "job.prt").string();
  put(sent_path, sent);
  CountingWait wait;
  PrintExpCaptureOptions o = options_for(root);
  o.attempts = 2;

  // This capture goes wrong at byte 100 of ten million. That is too early to be taken for a
  // damaged copy, so the result is the general "capture_candidate_unmatched", though the offset is
  // still reported.
  std::string early_miss = sent.substr(0, 5100);
  early_miss[100] = static_cast<char>(~early_miss[100]);
  put(temp / "a.prn", early_miss);
  auto v = verify_printexp_capture(sent_path, o, wait.function());
  EXPECT_EQ(v.result, "capture_candidate_unmatched");
  EXPECT_TRUE(v.found_candidate);
  EXPECT_EQ(v.mismatch_offset, 100u);

  // Here 70000 bytes agree before the difference. That is close enough to report the precise
  // reason, and b.prn wins over a.prn, which agreed for just 100 bytes.
  std::string near = sent.substr(0, 71000);
  near[70000] = static_cast<char>(~near[70000]);
  put(temp / "b.prn", near);
  v = verify_printexp_capture(sent_path, o, wait.function());
  EXPECT_EQ(v.result, "byte_mismatch");
  EXPECT_EQ(v.candidate_name, "b.prn");
  EXPECT_EQ(v.mismatch_offset, 70000u);

  // The same 70000 bytes without the wrong one after them: the capture now simply ends early,
  // which is a size mismatch rather than a byte mismatch.
  put(temp / "b.prn", sent.substr(0, 70000));
  v = verify_printexp_capture(sent_path, o, wait.function());
  EXPECT_EQ(v.result, "size_mismatch");
  EXPECT_EQ(wait.waits.size(), 3u);  // one between the two passes of each check

  // Two captures that tie in every test: the one compared first stays,
  // in this pass and the next.
  fs::remove(temp / "a.prn");
  put(temp / "c.prn", sent.substr(0, 70000));
  set_time(temp / "b.prn", 500);
  set_time(temp / "c.prn", 500);
  // With equal times, sizes and contents nothing in the test fixes which file is listed first, so
  // the expected name is taken from the listing.
  const auto listed = list_printexp_capture_candidates(temp.string(), 0);
  ASSERT_EQ(listed.size(), 2u);
  v = verify_printexp_capture(sent_path, o, wait.function());
  EXPECT_EQ(v.candidate_name, listed[0].path.filename().string());

  // A small sent file: close once the whole of it matched.
  const std::string small_path = (root / "small.prt").string();
  put(small_path, sent.substr(0, 1000));
  fs::remove(temp / "c.prn");
  // Only 1000 bytes can agree here, far fewer than the 70000 above, but they are the whole sent
  // file. The 4 extra bytes therefore give "size_mismatch" and not "capture_candidate_unmatched".
  put(temp / "b.prn", sent.substr(0, 1000) + "more");
  EXPECT_EQ(verify_printexp_capture(small_path, o, wait.function()).result, "size_mismatch");
}

}  // namespace
}  // namespace qor::gui::runtime
