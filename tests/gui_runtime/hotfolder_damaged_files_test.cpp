// The hot folder's own files found damaged at start, with the real watching
// service on a real folder (it scans when asked, no settle time): a journal
// cut in half holds the files already in the folder until the operator
// releases them, while new files go on; an unreadable history or runtime
// state is kept aside as ".bad" and told of in the window.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "hotfolder_runtime_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "core/file_paths.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_state.h"
#include "settings/sibling_files.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class HotFolderDamagedFiles : public HotFolderRuntimeTest {
 protected:
  void SetUp() override {
    HotFolderRuntimeTest::SetUp();
    settings.enabled = true;
    settings.settle_seconds = 0;
  }
  bool has_line_starting(const std::string& start) const {
    for (const auto& line : messages()) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  }
  // The scan handed the file over and it was set aside; the log pane does
  // not name it (the window's note counts the held files, the log file and
  // the maintenance view name them).
  bool held(const std::string& path) const {
    const auto& files = service->hotfolder().store().held_ready_files;
    const bool set_aside = std::any_of(files.begin(), files.end(), [&](const HotFolderReadyFile& f) {
      return f.normalized_path == normalize_path_text(path);
    });
    return set_aside && !has_line_starting("[INFO] Hot Folder holds until released");
  }
  int ripped() const {
    std::lock_guard lock(script->mutex);
    return script->started;
  }
};

TEST_F(HotFolderDamagedFiles, AJournalCutInHalfHoldsTheFilesAlreadyThereUntilReleased) {
  start_runtime();
  const std::string a = watched("a.png");
  const std::string b = watched("b.png");
  write_design_png(a);
  write_design_png(b);
  ASSERT_TRUE(scan_until([&] { return ripped() == 2 && idle() && service->preparation().empty(); }))
      << ::testing::PrintToString(messages());
  service.reset();
  const std::string journal = hotfolder_state_path();
  const std::string whole = read_text(journal);
  ASSERT_EQ(read_hotfolder_state_file(journal).size(), 2u);
  write_text(journal, whole.substr(0, whole.size() / 2));

  start_runtime();
  const std::string copy = journal + ".bad";
  EXPECT_TRUE(has_line_starting("[WARN] Hot Folder journal '" + journal + "' cannot be read ("))
      << ::testing::PrintToString(messages());
  EXPECT_EQ(read_text(copy), whole.substr(0, whole.size() / 2));
  EXPECT_NE(service->runtime_state().status_text().find(copy), std::string::npos)
      << service->runtime_state().status_text();
  // The warning says where the files are released.
  const auto lines = messages();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("[WARN] Hot Folder journal '", 0) == 0 &&
           line.find("(Workflow > Hot Folder... > Maintenance / Diagnostics... > \"Release held files\")") !=
               std::string::npos;
  })) << ::testing::PrintToString(lines);
  ASSERT_TRUE(scan_until([&] { return held(a) && held(b); }))
      << ::testing::PrintToString(messages());

  // A new file prints; the two held ones do not.
  const std::string c = watched("c.png");
  write_design_png(c);
  ASSERT_TRUE(scan_until([&] { return ripped() == 3 && idle() && service->preparation().empty(); }))
      << ::testing::PrintToString(messages());
  HotFolderDialogOps ops = make_runtime_hotfolder_dialog_ops(*service);
  EXPECT_EQ(ops.diagnostics().held_source_count, 2);
  service.reset();

  // Still held after a restart, though the journal reads again.
  start_runtime();
  ASSERT_TRUE(scan_until([&] { return held(a) && held(b); }))
      << ::testing::PrintToString(messages());
  EXPECT_FALSE(has_line_starting("[WARN] Hot Folder journal '"));
  EXPECT_EQ(ripped(), 3);
  ops = make_runtime_hotfolder_dialog_ops(*service);
  const HotFolderDialogDiagnostics held = ops.diagnostics();
  EXPECT_EQ(held.held_source_count, 2);
  EXPECT_EQ(held.held_journal_copy, copy);
  EXPECT_TRUE(hotfolder_actions_available(settings, held).release_held_sources);
  EXPECT_NE(ops.status_report_text().find("Held since the journal was lost: 2\n"), std::string::npos);

  std::string error;
  ASSERT_TRUE(ops.release_held_sources(&error)) << error;
  EXPECT_TRUE(has_message("[INFO] Hot Folder held files released by operator: 2."));
  ASSERT_TRUE(poll_until([&] { return ripped() == 5 && idle() && service->preparation().empty(); }))
      << ::testing::PrintToString(messages());
  EXPECT_EQ(ops.diagnostics().held_source_count, 0);
  EXPECT_FALSE(ops.release_held_sources(&error));
  EXPECT_EQ(error, "No Hot Folder files are held.");
  service.reset();
  const auto state = nlohmann::json::parse(read_text(hotfolder_runtime_state_path()));
  EXPECT_EQ(state.size(), 7u) << state.dump();  // nothing held: the file is as ever
}

// A journal that reads as JSON but holds no journal, or is gone after files
// were processed, is lost like a cut one: told, kept aside when it is
// there, and the files already in the folder wait; a new file prints.
TEST_F(HotFolderDamagedFiles, AJournalThatIsNotOneOrIsGoneHoldsTheFilesAlreadyThere) {
  struct Case {
    std::string name;
    std::string text;  // empty: the journal is deleted
  };
  const std::vector<Case> cases = {{"array", "[]"}, {"empty object", "{}"}, {"other key", "{\"sources\": []}"},
                                   {"deleted", ""}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = watched("a" + std::to_string(round) + ".png");
    write_design_png(a);
    start_runtime();
    const int before = ripped();
    ASSERT_TRUE(scan_until([&] { return ripped() == before + 1 && idle() && service->preparation().empty(); }))
        << ::testing::PrintToString(messages());
    service.reset();
    const std::string journal = hotfolder_state_path();
    if (c.text.empty()) {
      fs::remove(journal);
    } else {
      write_text(journal, c.text);
    }
    start_runtime();
    EXPECT_TRUE(has_line_starting("[WARN] Hot Folder journal '" + journal + "' cannot be read ("))
        << ::testing::PrintToString(messages());
    if (!c.text.empty()) {
      EXPECT_EQ(read_text(journal + ".bad"), c.text);
    }
    ASSERT_TRUE(scan_until([&] { return held(a); })) << ::testing::PrintToString(messages());
    const std::string fresh = watched("fresh" + std::to_string(round) + ".png");
    write_design_png(fresh);
    ASSERT_TRUE(scan_until([&] { return ripped() == before + 2 && idle() && service->preparation().empty(); }))
        << ::testing::PrintToString(messages());
    std::string error;
    ASSERT_TRUE(make_runtime_hotfolder_dialog_ops(*service).release_held_sources(&error)) << error;
    ASSERT_TRUE(poll_until([&] { return idle() && service->preparation().empty(); }));
    service.reset();
    ++round;
  }
}

TEST_F(HotFolderDamagedFiles, AnUnreadableHistoryAndRuntimeStateAreKeptAsBadAndTold) {
  struct File {
    const char* what;
    std::string path;
  };
  const File files[] = {{"history", hotfolder_history_path()}, {"runtime state", hotfolder_runtime_state_path()}};
  for (const File& f : files) write_text(f.path, "{\"events\": [{\"unix_sec");
  start_runtime();
  service.reset();  // the teardown saves both
  for (const File& f : files) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(read_text(f.path + ".bad"), "{\"events\": [{\"unix_sec");
    EXPECT_TRUE(nlohmann::json::accept(read_text(f.path)));
  }
  start_runtime();  // nothing to tell now
  for (const File& f : files) {
    EXPECT_FALSE(has_line_starting(std::string("[WARN] Hot Folder ") + f.what + " '")) << f.what;
  }
  service.reset();
  for (const File& f : files) write_text(f.path, "{\"events\": [{\"unix_sec");
  start_runtime();
  for (const File& f : files) {
    SCOPED_TRACE(f.what);
    const std::string start = std::string("[WARN] Hot Folder ") + f.what + " '" + f.path + "' cannot be read (";
    bool told = false;
    for (const auto& line : messages()) {
      if (line.rfind(start, 0) != 0) continue;
      told = true;
      EXPECT_NE(line.find("; it is kept as '" + f.path + ".bad'"), std::string::npos) << line;
    }
    EXPECT_TRUE(told) << ::testing::PrintToString(messages());
  }
}

}  // namespace
}  // namespace qor::test
