// "state.json" of the RIP output list: what is written and how, what a
// restart brings back and repairs, and a file that cannot be used.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "rip_output_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_folders.h"
#include "imaging/png/png_io.h"
#include "platform/file_ops.h"
#include "settings/rip_settings_file.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RipOutputStateTest : public RipOutputTest {
 protected:
  // Writes the state file by hand and restarts on it.
  void restore_from(const json& doc) {
    write_text(state_file(), doc.dump(2));
    restart();
  }
  json stored() const { return json::parse(read_text(state_file())); }
  static json output(const std::string& id, std::vector<std::string> paths) {
    return json{{"id", id}, {"output_paths", std::move(paths)}};
  }
};

TEST_F(RipOutputStateTest, TheFileHoldsGroupsAndStandaloneOutputsInByteOrder) {
  const std::string group = register_rip_output_group(*service, "G", {print_file("a.prt"), print_file("b.prt")},
                                                      {sheet("s1", 1, 1), sheet("s2", 1, 1)}, "", true, false, 5);
  const std::string single = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 6);
  service->runtime_state().current_output_id = single;
  save_rip_outputs_state(*service);

  const std::string text = read_text(state_file());
  const json doc = json::parse(text);
  EXPECT_EQ(text, doc.dump(2));  // nlohmann objects are sorted: keys in byte order
  EXPECT_EQ(doc["next_id"], service->row_numbers().next());
  EXPECT_EQ(doc["selected_id"], single);
  ASSERT_EQ(doc["outputs"].size(), 2u);
  EXPECT_EQ(doc["outputs"][0]["id"], group);
  EXPECT_EQ(doc["outputs"][0]["kind"], "rip_output_group");
  EXPECT_EQ(doc["outputs"][0]["order_index"], 5);
  EXPECT_EQ(doc["outputs"][0]["preview_store_version"], 1);
  EXPECT_EQ(doc["outputs"][0]["preview_sheet_count"], 2);
  EXPECT_EQ(doc["outputs"][1]["id"], single);
  EXPECT_EQ(doc["outputs"][1]["preview_store_version"], 0);
  EXPECT_EQ(doc["outputs"][1]["preview_sheet_count"], 0);
}

TEST_F(RipOutputStateTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 1);
  const std::string before = read_text(state_file());
  {
    ScopedFileOpsSeam failing(FileOpsSeam{[](const std::string&, const std::string&) { return EIO; }, {}});
    register_rip_output_group(*service, "T", {print_file("t.prt")}, {}, "", true, false, 2);
  }
  EXPECT_EQ(read_text(state_file()), before);
  for (const auto& entry : fs::directory_iterator(rt::ready_rip_outputs_dir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "state.json" || name.rfind("ripout_", 0) == 0) << name;
  }
}

// A kill while an output's preview picture is written leaves its temporary
// file; the next start knows it for an earlier run's and removes it.
TEST_F(RipOutputStateTest, APreviewPictureAKillCutShortIsRemovedAtTheNextStart) {
  const std::string id = register_rip_output_group(*service, "P", {print_file("p.prt")}, {}, "", true, false, 1);
  const fs::path own = rt::ready_rip_outputs_dir() / rt::make_ripout_id_token(id);
  const auto temporary = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(own)) {
      if (entry.path().filename().string().find(".tmp") != std::string::npos) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed just before the picture's rename lands.
    const ScopedFileOpsSeam seam(FileOpsSeam{[](const std::string&, const std::string&) {
                                               ::raise(SIGKILL);
                                               return 0;
                                             },
                                             {}});
    const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
    (void)write_png_file((own / "sheet_1_item_1_thumb.png").string(), 4, 4, 96.0f, rgba, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write never reached its rename";
  ASSERT_EQ(temporary().size(), 1u);
  restart();
  EXPECT_EQ(temporary(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(own / "p.prt"));
}

TEST_F(RipOutputStateTest, AStartRemovesTheLeftoversOfAnEarlierRunAndNothingElse) {
  const std::string id = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 1);
  const fs::path ready = rt::ready_rip_outputs_dir();
  const fs::path own = ready / rt::make_ripout_id_token(id);
  ASSERT_TRUE(fs::is_directory(own));
  const fs::path config = fs::path(workspace_session_path(*service)).parent_path();
  const std::string me = std::to_string(::getpid());
  const std::string gone = "2147483000";  // above any pid this machine hands out
  struct Entry {
    fs::path path;
    bool removed;
  };
  const std::vector<Entry> files = {
      {config / ("workspace_session.json.tmp." + gone + ".1.2.3.0"), true},
      {config / ("settings.json.tmp.1.99999999999999.2.3.0"), true},  // written before the last boot
      {config / ("workspace_session.json.tmp." + me + ".1.2.3.0"), false},  // this process's own
      {config / "workspace_session.json.tmp.1.1.2.3.0", false},              // a live writer
      {config / "state.json.tmp.notes", false},
      {config / ("notes.txt.tmp." + gone + ".1.2.3"), false},  // one field short: not ours
      {ready / ("state.json.tmp." + gone + ".5.6.7.0"), true},
      {own / ("preview_store.json.tmp." + gone + ".1.1.1.0"), true},
      {ready / "ripout_x" / "kept.prt", false},
      {ready / "mine" / "kept.prt", false},
  };
  for (const Entry& e : files) write_text(e.path, "x");
  const fs::path leftover = ready / "ripout_900";
  write_text(leftover / "sheet_1.prt", "PRT");
  const fs::path elsewhere = make_temp_dir("linked");
  write_text(elsewhere / "keep.prt", "PRT");
  fs::create_directory_symlink(elsewhere, ready / "ripout_901");

  LogCapture log;
  restart();

  for (const Entry& e : files) EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(own / "s.prt"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.prt"));
  EXPECT_TRUE(fs::is_symlink(ready / "ripout_901"));
  ASSERT_NE(service->rip_outputs().find_row(id), nullptr);
  const auto logged = log.messages();
  const auto has = [&](const std::string& line) { return std::count(logged.begin(), logged.end(), line) == 1; };
  EXPECT_TRUE(has("ProductGuiRuntime: removed output folder no RIP output references: " + leftover.string()));
  for (const Entry& e : files) {
    if (e.removed) {
      EXPECT_TRUE(has("ProductGuiRuntime: removed temporary file of an earlier run: " + e.path.string()));
    }
  }

  // Without a state file to trust, no output folder counts as a leftover.
  fs::remove(state_file());
  write_text(leftover / "sheet_1.prt", "PRT");
  restart();
  EXPECT_TRUE(fs::exists(leftover / "sheet_1.prt"));
}

// A full disk under the settings folder: the window says that the list was
// not saved, once for the whole run of failures, and that it was saved again.
TEST_F(RipOutputStateTest, AFailedWriteIsToldInTheWindowOnceUntilAWriteSucceeds) {
  const auto count = [&](const std::string& start) {
    const auto messages = service->runtime_state().messages();
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.rfind(start, 0) == 0; });
  };
  {
    ScopedFileOpsSeam full(FileOpsSeam{[](const std::string& from, const std::string& to) {
                                         if (fs::path(to).filename() == "state.json") return ENOSPC;
                                         return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                                       },
                                       {}});
    register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 1);
    register_rip_output_group(*service, "T", {print_file("t.prt")}, {}, "", true, false, 2);
  }
  EXPECT_EQ(count("[WARN] Could not save the RIP output list to " + state_file().string() + ": "), 1);
  const auto messages = service->runtime_state().messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("No space left on device") != std::string::npos;
  }));
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output list not saved.");
  EXPECT_TRUE(service->runtime_state().notice_pending);
  EXPECT_EQ(service->runtime_state().notice.code, "product_gui_runtime.rip_output_state_not_saved");
  EXPECT_FALSE(fs::exists(state_file()));

  register_rip_output_group(*service, "U", {print_file("u.prt")}, {}, "", true, false, 3);
  EXPECT_EQ(count("[INFO] RIP output list saved again."), 1);
  EXPECT_EQ(stored()["outputs"].size(), 3u);
}

// The temporary TCP output folder after a run that ended without its own
// clean-up: print files no record holds go at the next start, each with a
// log line; a file a record holds, the folder's lock file and anything while
// another running program shares the folder stay. A run's own end removes
// what it leaves.
TEST_F(RipOutputStateTest, TemporaryPrintFilesNoRecordHoldsGoAtStartAndAtExit) {
  const fs::path temp = rt::tcp_output_temp_dir();
  const fs::path held = temp / "held_1_1.prt";
  write_text(held, "PRT:held");
  {
    // A copy that failed leaves the output on its temporary file.
    ScopedFileCopySeam full(FileCopySeam{[](int, const void*, std::size_t) { return -long{ENOSPC}; }});
    const std::string id = register_rip_output_group(*service, "H", {held.string()}, {}, "", true, false, 1);
    ASSERT_EQ(service->rip_outputs().records().at(id).output_paths, std::vector<std::string>{held.string()});
  }
  const std::vector<fs::path> orphans = {temp / "logo_4_123.prt", temp / "nest_5_456_S1.prt",
                                         temp / "channel_color_map_6_789.prn"};
  for (const fs::path& orphan : orphans) write_text(orphan, "PRT");

  {
    // Another program of this user shares the folder: nothing of it goes,
    // neither at an end nor at a start.
    const int other = ::open((temp / rt::TcpOutputFolderUse::kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock share {};
    share.l_type = F_RDLCK;
    share.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &share), 0);
    restart();
    for (const fs::path& orphan : orphans) EXPECT_TRUE(fs::exists(orphan)) << orphan;
    wait_for_store_writes();
    service.reset();
    ::close(other);
  }
  for (const fs::path& orphan : orphans) EXPECT_TRUE(fs::exists(orphan)) << orphan;

  LogCapture log;
  service = std::make_unique<RuntimeUnderTest>();
  for (const fs::path& orphan : orphans) {
    EXPECT_FALSE(fs::exists(orphan)) << orphan;
    EXPECT_EQ(log.count("ProductGuiRuntime: removed temporary print file no RIP output holds (start): " +
                        orphan.string()),
              1u);
  }
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(temp / rt::TcpOutputFolderUse::kLockFileName));

  const fs::path own = temp / "sheet_7_1.prt";
  write_text(own, "PRT");
  service.reset();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(log.count("ProductGuiRuntime: removed temporary print file no RIP output holds (exit): " + own.string()),
            1u);
  fs::remove(held);
}

TEST_F(RipOutputStateTest, ASecondServiceRestoresTheGroupsWithTheirChildren) {
  const std::string group = register_rip_output_group(
      *service, "G", {print_file("a.prt"), print_file("b.prt"), print_file("c.prt")}, {}, "Queued", true, false, 3);
  const auto copies = service->rip_outputs().records().at(group).output_paths;
  fs::remove(copies[1]);
  restart();

  EXPECT_EQ(row_ids(), (std::vector<std::string>{group, group + ":sheet:1", group + ":sheet:2"}));
  EXPECT_EQ(row(0).status, "Ready");  // a send still queued had not begun
  EXPECT_EQ(row(0).file_count, 2);
  EXPECT_EQ(service->rip_outputs().records().at(group + ":sheet:2").output_paths, std::vector<std::string>{copies[2]});
  EXPECT_EQ(stored()["outputs"][0]["child_ids"], json({group + ":sheet:1", group + ":sheet:2"}));
  EXPECT_TRUE(service->rip_outputs().has_ready());
}

// The sheets a printer job finished before it failed keep the job's sheet
// numbers and the account of what was written through the removal of one
// of them, a file lost from disk and a restart.
TEST_F(RipOutputStateTest, TheOutputOfAJobThatEndedEarlyKeepsItsSheetNumbersAndAccount) {
  const std::string account = "sheets written: 1, 3, 4, 6 of 6; not written: 2, 5";
  rt::RuntimeRipJobCompletion done;
  done.title = "T";
  done.job_number = 7;
  done.cancelled = true;
  done.kept_output_paths = {print_file("T_S1.prt"), print_file("T_S3.prt"), print_file("T_S4.prt"),
                            print_file("T_S6.prt")};
  done.kept_sheet_numbers = {1, 3, 4, 6};
  done.preview_sheets = {sheet("s1", 1, 1), sheet("s3", 1, 1), sheet("s4", 1, 1), sheet("s6", 1, 1)};
  done.sheets_account = account;
  const std::string group = register_kept_sheets_output(*service, done);
  const auto titles = [&] {
    std::vector<std::string> found;
    for (const auto& r : service->rip_outputs().rows()) found.push_back(r.title);
    return found;
  };
  // The sheet sizes, then what the job wrote.
  const auto ends_with_account = [&](const std::string& detail) { return detail.ends_with(" | " + account); };
  EXPECT_EQ(titles(), (std::vector<std::string>{"T", "T sheet 1", "T sheet 3", "T sheet 4", "T sheet 6"}));
  EXPECT_TRUE(ends_with_account(row(0).detail)) << row(0).detail;
  EXPECT_EQ(stored()["outputs"][0]["sheet_numbers"], json({1, 3, 4, 6}));
  EXPECT_EQ(stored()["outputs"][0]["sheets_account"], account);

  ASSERT_TRUE(remove_rip_outputs(*service, {row(2).id}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"T", "T sheet 1", "T sheet 4", "T sheet 6"}));
  EXPECT_TRUE(ends_with_account(row(0).detail)) << row(0).detail;
  fs::remove(service->rip_outputs().records().at(group).output_paths[1]);  // sheet 4
  restart();

  EXPECT_EQ(titles(), (std::vector<std::string>{"T", "T sheet 1", "T sheet 6"}));
  EXPECT_TRUE(ends_with_account(row(0).detail)) << row(0).detail;
  EXPECT_TRUE(row(0).sendable);
  EXPECT_EQ(stored()["outputs"][0]["sheet_numbers"], json({1, 6}));
}

TEST_F(RipOutputStateTest, RestoredRowsAreRepaired) {
  const std::string file = print_file("x.prt");
  json parented = output("ripout:20", {file});
  parented["parent_id"] = "ripout:4";
  parented["order_index"] = 0;
  json numbered = output("ripout:9", {file});
  numbered["order_index"] = 0;
  numbered["title"] = "";
  numbered["preview_title"] = "";
  numbered["detail"] = file;
  json wordy = output("ripout:x", {file});
  wordy["order_index"] = 0;
  wordy["title"] = "";
  wordy["preview_title"] = "Shown";
  // Sending over TCP, so the send flags recomputed after the restore keep the flags as read.
  RipSettings tcp;
  tcp.output_target = "tcp";
  ASSERT_TRUE(save_rip_settings(tcp));
  restore_from(json{{"next_id", 12},
                    {"selected_id", "ripout:9"},
                    {"outputs", {output("ripout:41", {file}), output("ripout:7", {file}), parented, numbered,
                                 output("ripout:30", {"", (prints_ / "gone.prt").string()}), wordy}}});

  EXPECT_EQ(service->row_numbers().next(), 42u);
  EXPECT_EQ(service->rip_outputs().find_row("ripout:30"), nullptr);  // its files are gone
  const auto* with_parent = service->rip_outputs().find_row("ripout:20");
  ASSERT_NE(with_parent, nullptr);
  EXPECT_EQ(with_parent->job_number, 4u);
  const auto* nine = service->rip_outputs().find_row("ripout:9");
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->job_number, 9u);
  EXPECT_EQ(nine->title, "RIP output");
  EXPECT_EQ(nine->detail, "");  // the first path, without sheets
  EXPECT_TRUE(nine->selected);
  EXPECT_EQ(service->runtime_state().current_output_id, "ripout:9");
  const auto* x = service->rip_outputs().find_row("ripout:x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->job_number, 0u);
  EXPECT_EQ(x->title, "Shown");
  EXPECT_EQ(row_ids().back(), "ripout:x");  // order index 0 sorts last

  const auto& record = service->rip_outputs().records().at("ripout:41");
  EXPECT_TRUE(record.sendable);
  EXPECT_FALSE(record.save_to_folder);
  EXPECT_TRUE(record.prepared_for_tcp);
  EXPECT_EQ(register_rip_output_group(*service, "N", {file}, {}, "", true, false, 1), "ripout:42");
}

// A send that had not begun comes back "Ready" (and keeps its mark for the
// automatic send); one that may have put bytes on the wire comes back "Send
// interrupted" with its reason, never marked to go again by itself.
TEST_F(RipOutputStateTest, SendStatesComeBackAsFarAsTheyAreKnown) {
  const std::string file = print_file("x.prt");
  struct Case {
    std::string stored;
    bool auto_send;
    std::string state;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"Queued", false, "Ready", false},          {"Queued", true, "Ready", true},
      {"ready", true, "ready", true},             {"Sending", true, "Send interrupted", false},
      {"Waiting", false, "Send interrupted", false}, {"Waiting printer", true, "Send interrupted", false},
      {"Cancelling send", false, "Send interrupted", false}, {"Send interrupted", false, "Send interrupted", false},
      {"Sent", true, "Sent", false},              {"Send failed", true, "Send failed", false}};
  json outputs = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json o = output("ripout:" + std::to_string(i + 1), {file});
    o["state"] = cases[i].stored;
    o["order_index"] = i + 1;
    if (cases[i].auto_send) o["auto_send"] = true;
    outputs.push_back(o);
  }
  restore_from(json{{"outputs", outputs}});
  ASSERT_EQ(service->rip_outputs().rows().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].stored + (cases[i].auto_send ? " auto" : ""));
    EXPECT_EQ(row(i).status, cases[i].state);
    EXPECT_EQ(row(i).status_reason.empty(), cases[i].state != "Send interrupted");
    EXPECT_EQ(service->rip_outputs().records().at(row(i).id).auto_send, cases[i].marked);
  }
}

// A damaged file gives back the outputs before its fault; every print file
// of the output folders that no restored output holds is listed again as
// "Ready", saying why; the damaged file is kept beside without overwriting
// an older one, and the list is written anew, so the next start reads it.
TEST_F(RipOutputStateTest, ADamagedFileKeepsTheOutputsBeforeItsFaultAndListsTheOtherPrintFilesAgain) {
  const std::string a = register_rip_output_group(*service, "A", {print_file("a.prt")}, {}, "", true, false, 1);
  const std::string g =
      register_rip_output_group(*service, "G", {print_file("g1.prt"), print_file("g2.prt")}, {}, "", true, false, 2);
  const std::string c = register_rip_output_group(*service, "C", {print_file("c.prt")}, {}, "", true, false, 3);
  wait_for_store_writes();
  std::vector<std::string> all_files;
  for (const auto& id : {a, g, c}) {
    for (const auto& file : service->rip_outputs().records().at(id).output_paths) all_files.push_back(file);
  }
  save_rip_outputs_state(*service);
  const std::string whole = read_text(state_file());
  json wrong_type = json::parse(whole);
  ASSERT_EQ(wrong_type["outputs"].size(), 3u);
  wrong_type["outputs"][1]["child_count"] = "three";

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept;  // the outputs restored, in order
  };
  const std::vector<Case> cases = {
      {"cut to a third", whole.substr(0, whole.size() / 3), {}},
      {"second output's child count a text", wrong_type.dump(2), {a}},
      {"outputs a number", R"({"outputs": 5})", {}},
      {"an output not an object", R"({"outputs": [3]})", {}},
      {"root an array", "[]", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool cut = std::string(k.name) == "cut to a third";
    wait_for_store_writes();
    service.reset();
    for (const auto& entry : fs::directory_iterator(rt::ready_rip_outputs_dir())) {
      if (entry.path().extension() == ".bad") fs::remove(entry.path());
    }
    write_text(state_file(), k.text);
    write_text(state_file().string() + ".bad", "older");
    service = std::make_unique<RuntimeUnderTest>();

    EXPECT_EQ(read_text(state_file().string() + ".bad"), "older");
    EXPECT_EQ(read_text(state_file().string() + ".2.bad"), k.text);
    const auto messages = service->runtime_state().messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "[WARN] Could not restore persisted runtime RIP outputs."),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "[WARN] Unreadable RIP output state kept as " + state_file().string() + ".2.bad."),
              messages.end());

    // Every print file is listed once: in a restored output, or alone.
    std::vector<std::string> restored;
    std::vector<std::string> listed;
    for (const auto& row : service->rip_outputs().rows()) {
      if (row.kind == "rip_output_child") continue;
      const auto& record = service->rip_outputs().records().at(row.id);
      listed.insert(listed.end(), record.output_paths.begin(), record.output_paths.end());
      if (row.id == a || row.id == g || row.id == c) {
        restored.push_back(row.id);
        continue;
      }
      EXPECT_EQ(row.status, "Ready") << row.id;
      EXPECT_TRUE(row.sendable) << row.id;
      EXPECT_EQ(record.output_paths.size(), 1u) << row.id;
      EXPECT_NE(row.detail.find("damaged"), std::string::npos) << row.detail;
    }
    if (cut) {
      // Those whose entries ended before the cut, in order.
      const std::vector<std::string> order = {a, g, c};
      EXPECT_TRUE(std::equal(restored.begin(), restored.end(), order.begin())) << restored.size();
    } else {
      EXPECT_EQ(restored, k.kept);
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = all_files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    // The list was written anew: the next start reads it whole.
    const std::size_t rows = service->rip_outputs().rows().size();
    wait_for_store_writes();
    restart();
    EXPECT_EQ(service->rip_outputs().rows().size(), rows);
    const auto again = service->runtime_state().messages();
    EXPECT_EQ(std::find(again.begin(), again.end(), "[WARN] Could not restore persisted runtime RIP outputs."),
              again.end());
  }
  for (const auto& file : all_files) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(RipOutputStateTest, WithoutAUsableFileNewOutputsStillTakeNoOldFolder) {
  for (const std::string state : {"missing", "unusable"}) {
    const std::string old_id =
        register_rip_output_group(*service, "Old", {print_file("old.prt")}, {}, "", true, false, 1);
    const fs::path old_folder = rt::rip_output_preview_store_path(old_id);
    const std::vector<std::string> old_files = service->rip_outputs().records().at(old_id).output_paths;
    // As after a crash: the workspace session that would carry the counter
    // is gone too.
    const std::string session = workspace_session_path(*service);
    wait_for_store_writes();
    service.reset();
    if (state == "missing") {
      fs::remove(state_file());
    } else {
      write_text(state_file(), "{\"outputs\": 5}");
    }
    fs::remove(session);
    service = std::make_unique<RuntimeUnderTest>();

    const std::string new_id =
        register_rip_output_group(*service, "New", {print_file("new.prt")}, {}, "", true, false, 2);
    EXPECT_NE(rt::rip_output_preview_store_path(new_id), old_folder) << state;
    // Removing the new output leaves the old one's files alone.
    remove_rip_outputs(*service, {new_id});
    for (const std::string& file : old_files) EXPECT_TRUE(fs::exists(file)) << state << " " << file;
  }
}

TEST_F(RipOutputStateTest, NoFileRestoresNothingAndWritesNothing) {
  restart();
  EXPECT_TRUE(service->rip_outputs().rows().empty());
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(service->runtime_state().messages().empty());
}

}  // namespace
}  // namespace qor::test
