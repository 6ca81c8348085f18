/*
 * Puts dump files of chosen ages into a private crash folder and checks which of them recovery
 * turns into a .txt beside the dump and a pending report. The tests start diagnostics, place
 * dumps, then run recovery either directly or through the start of the uploader. A .txt under the
 * dump's name is read as the sign that it was handled, and the count of pending reports shows that
 * none was reported twice. The last test also checks the write-time order on its own.
 */
#include "diagnostics/crash_recovery.h"

#include "diagnostics_fixture.h"

#include <chrono>
#include <regex>

namespace qor::test {
namespace {

class CrashRecovery : public DiagnosticsTest {
 protected:
  // A dump with its write time `age_s` seconds in the past.
  fs::path make_dump(const std::string& name, int age_s) {
    const fs::path path = crash_dir() / name;
    // These are 28 characters and a newline, 29 bytes in all, which the layout test below expects
    // as dump_size_bytes=29.
    write_text_file(path.string(), "ZELVO linux crash context v1\n");
    // The time is set after the write, because writing the file would move it back to now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return path;
  }
  static bool has_text(const fs::path& dump) {
    fs::path txt = dump;
    txt.replace_extension(".txt");
    return fs::exists(txt);
  }
};

TEST_F(CrashRecovery, FiveNewestPerStartThenTheRestAndOddNamesNeverTouched) {
  start();
  std::vector<fs::path> dumps;  // newest first
  // Ages run from 100 s at index 0 to 700 s at index 6, while the dates in the names grow with the
  // index, so a choice by latest name would pick other dumps than the five expected.
  for (int i = 0; i < 7; ++i) dumps.push_back(make_dump("zelvo_gui_crash_2026010" + std::to_string(i) + "_000000.dmp", 100 * (i + 1)));
  // These odd names are only 1 s old, newer than the seven real dumps, so accepting one by mistake
  // would also take one of the five places and break the i < 5 check.
  const fs::path capitals = make_dump("X_CRASH.DMP", 1);
  const fs::path no_marker = make_dump("zelvo.dmp", 1);
  const fs::path upper_ext = make_dump("zelvo_gui_crash_20260101_000001.DMP", 1);
  fs::create_directories(crash_dir() / "sub_crash_.dmp");  // a folder, not a dump
  // With its .txt already there this dump counts as handled: it must not use up a place, and the
  // last check shows that its text was not overwritten.
  const fs::path has_text_dump = make_dump("zelvo_updater_crash_20260101_000002.dmp", 1);
  write_text_file((crash_dir() / "zelvo_updater_crash_20260101_000002.txt").string(), "ZELVO crash report\n");

  LogCapture log;
  recover_orphan_crash_dumps();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(has_text(dumps[i]), i < 5) << i;
  EXPECT_EQ(folder_names(pending_dir()).size(), 5u);
  EXPECT_TRUE(has_message(log, "Diagnostics recovered orphan crash dump: " + dumps[0].string() + " -> "));

  // The first five now have a .txt, so this run gets to the two older dumps and the pending count
  // goes from 5 to 7.
  recover_orphan_crash_dumps();
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(has_text(dumps[i])) << i;
  EXPECT_EQ(folder_names(pending_dir()).size(), 7u);

  recover_orphan_crash_dumps();
  EXPECT_EQ(folder_names(pending_dir()).size(), 7u) << "each dump is handled once";
  for (const fs::path& untouched : {capitals, no_marker, upper_ext}) EXPECT_FALSE(has_text(untouched)) << untouched;
  EXPECT_EQ(read_whole_file((crash_dir() / "zelvo_updater_crash_20260101_000002.txt").string()), "ZELVO crash report\n");
}

TEST_F(CrashRecovery, RecoveredTextAndReportFollowTheLayout) {
  start();
  const fs::path dump = make_dump("zelvo_gui_crash_20260102_030405.dmp", 5);
  // Logging the private root gives the log tail a path to redact: the checks below want the words
  // before it, but not the root itself.
  Logger::info("a line of this run under ", root_.string());
  recover_orphan_crash_dumps();

  const std::string text = read_whole_file((crash_dir() / "zelvo_gui_crash_20260102_030405.txt").string());
  const std::regex layout(
      "ZELVO recovered crash report\n"
      "time_local=[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
      "reason=Recovered orphan crash dump after startup\n"
      "dump_path=[^\n]*\n"
      "dump_size_bytes=29\n"
      "exe_path=[^\n]*\ninstall_dir=[^\n]*\nlog_path=[^\n]*\n"
      "\n=== recent log tail ===\n[^]*");
  EXPECT_TRUE(std::regex_match(text, layout)) << text.substr(0, 800);
  EXPECT_NE(text.find("a line of this run under "), std::string::npos);
  EXPECT_EQ(text.find(root_.string()), std::string::npos) << "paths are redacted";

  const std::vector<std::string> pending = folder_names(pending_dir());
  ASSERT_EQ(pending.size(), 1u);
  const std::string raw = read_whole_file((pending_dir() / pending[0]).string());
  EXPECT_NE(raw.find("\"recovered_orphan_dump\": \"true\""), std::string::npos) << raw.substr(0, 2000);
  const nlohmann::json report = read_json(pending_dir() / pending[0]);
  EXPECT_EQ(report["kind"], "crash");
}

TEST_F(CrashRecovery, UploaderStartRecoversBeforeItSchedules) {
  start();
  make_dump("zelvo_gui_crash_20260103_000000.dmp", 5);
  // A loopback origin nobody listens on: the scheduled run fails fast.
  const net::UpdateTrust trust = trust_for({"https://127.0.0.1:1"});
  // The seam is given the address of trust, so trust is declared first and is destroyed after it.
  ScopedDiagnosticsUploadSeam seam({&trust, nullptr});
  LogCapture log;
  start_diagnostics_uploader();
  // Nothing waits between the call and this check, so recovery has to be complete when
  // start_diagnostics_uploader returns.
  EXPECT_TRUE(fs::exists(crash_dir() / "zelvo_gui_crash_20260103_000000.txt"));
  EXPECT_TRUE(has_message(log, "Diagnostics recovered orphan crash dump: "));
}

TEST_F(CrashRecovery, MissingCrashFolderIsANoOpAndOrderPutsUnreadableTimesLast) {
  recover_orphan_crash_dumps();  // before start-up: no crash folder known
  start();
  fs::remove_all(crash_dir());
  LogCapture log;
  recover_orphan_crash_dumps();
  EXPECT_TRUE(log.messages().empty());

  fs::create_directories(crash_dir());
  const fs::path older = make_dump("a_crash_1.dmp", 50);
  const fs::path newer = make_dump("b_crash_1.dmp", 5);
  // No such file is made, so its write time cannot be read; it has to sort after a dated entry
  // whichever side it is passed on.
  const fs::directory_entry gone(crash_dir() / "gone_crash_.dmp");
  EXPECT_TRUE(compare_entries_by_write_time(fs::directory_entry(newer), fs::directory_entry(older)));
  EXPECT_FALSE(compare_entries_by_write_time(fs::directory_entry(older), fs::directory_entry(newer)));
  EXPECT_TRUE(compare_entries_by_write_time(fs::directory_entry(older), gone));
  EXPECT_FALSE(compare_entries_by_write_time(gone, fs::directory_entry(older)));
}

}  // namespace
}  // namespace qor::test
