// The workspace session file: what is written, what comes back after a
// restart (rows whose sources went are dropped, nests left empty too), the
// selection and the row counter, and how an unusable file is kept aside
// without ever stopping the service from being built.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "gui/runtime/workspace/workspace_session_writer.h"
#include "imaging/png/png_io.h"
#include "platform/app_dirs.h"
#include "platform/file_ops.h"
#include "support/child_process.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "support/text_file.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;
using nlohmann::json;

// Checks the round trip of the preparation list through its session file. Building a
// RuntimeUnderTest reads the file and destroying it writes the file, so a test either writes a
// document first and inspects the new service, or lets a service go out of scope and inspects the
// file. Between those two points the snapshot poll may hand changes to a background writer, and
// one case has a child process killed right after such a write. Restored state is judged by the
// rows, the selection, the row counter and the exact lines in the message ring.
class WorkspaceSessionTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    art_ = make_temp_dir("art");
    install();
    // Resolved after the base setup and by the same call the program uses, so the tests and the
    // service agree on one path.
    session_ = app_config_file_path(product_display_name(), "workspace_session.json").path;
    ASSERT_FALSE(session_.empty());
  }
  // An existing source file.
  std::string art(const char* name) {
    const fs::path path = art_ / name;
    // One byte is enough where a test only needs the source to exist; the case that kills a child
    // writes real images instead.
    write_text(path, "x");
    return path.string();
  }
  // No service may have run yet, so the folder can be absent and is made first. The document
  // replaces whatever an earlier service left there.
  void write_session(const json& document) {
    fs::create_directories(fs::path(session_).parent_path());
    write_text(session_, document.dump());
  }
  static json file_row(const std::string& id, const std::string& source, const std::string& parent = {}) {
    // The parent decides the kind: without one this is a loose file, with one it belongs to that
    // nest. Optional fields such as the size override are left out, and tests add them where they
    // matter.
    return json{{"id", id}, {"kind", parent.empty() ? "file" : "nest_file"}, {"parent_id", parent},
                {"title", fs::path(source).filename().string()}, {"subtitle", source}, {"thumbnail_path", source},
                {"quantity", 1}};
  }
  static json nest_row(const std::string& id) { return json{{"id", id}, {"kind", "nest"}, {"title", "Shirts"}}; }
  static bool ring_has(const gui::runtime::RuntimeAreas& areas, const std::string& line) {
    // The whole line has to match, so the counts inside a message are checked along with its
    // wording.
    const auto messages = areas.runtime_state().messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }
  static std::vector<std::string> ids(const gui::runtime::RuntimeAreas& areas) {
    std::vector<std::string> out;
    for (const auto& row : areas.preparation().rows()) out.push_back(row.id);
    return out;
  }

  fs::path art_;
  std::string session_;
};

TEST_F(WorkspaceSessionTest, TheSavedFileHoldsTheListTheSelectionAndTheCounter) {
  const std::string a = art("a.png");
  {
    // The inner scope matters: the file is written when this service is destroyed, and the checks
    // below read it afterwards.
    RuntimeUnderTest service;
    EXPECT_EQ(workspace_session_path(service), session_);
    // The sheet row is there to be left out: three rows go in and two are expected in the file.
    service.preparation().assign({preparation_row("nest:3", "nest", "", "Shirts"),
                                preparation_row("nestfile:3:file:1", "nest_file", "nest:3", "a.png"),
                                preparation_row("sheet:9", "sheet", "", "not saved")});
    auto& nest_file = service.preparation().edit_at(1);
    nest_file.subtitle = nest_file.thumbnail_path = a;
    nest_file.quantity = 2;
    service.row_numbers().reset(12);
    service.row_stores().set_size_override("nestfile:3:file:1", {4.5, 2.0});
    auto& meta = service.row_stores().edit_file_meta("nestfile:3:file:1");
    // A pinned identity is what the saved row later shows as source_lifecycle_managed, together
    // with the identity itself.
    meta.identity = rt::source_identity_for_path(a);
    meta.identity_pinned = true;
    service.runtime_state().set_preparation_selection({"nest:3"}, "nest:3", "", false);
    service.runtime_state().selection_extra_id = "nestfile:3:file:1";
  }
  // Written at teardown, atomically: nothing else lies beside it.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(fs::path(session_).parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::count(beside.begin(), beside.end(), "workspace_session.json"), 1);
  // A temporary file left behind would carry the session file's name followed by a dot and more
  // text.
  for (const auto& name : beside) EXPECT_EQ(name.find("workspace_session.json."), std::string::npos) << name;

  const json saved = json::parse(read_text(session_));
  EXPECT_EQ(saved["version"], 1);
  EXPECT_EQ(saved["next_id"], 12);
  EXPECT_EQ(saved["selected_preparation_ids"], json::array({"nest:3"}));
  EXPECT_EQ(saved["selected_nest_id"], "nest:3");
  EXPECT_EQ(saved["selected_nest_file_id"], "");
  EXPECT_EQ(saved["edit_single_copy_file_id"], "nestfile:3:file:1");
  ASSERT_EQ(saved["rows"].size(), 2u);
  // The nest has neither an override nor a pinned identity, and the keys are absent rather than
  // written as zero or false.
  EXPECT_FALSE(saved["rows"][0].contains("size_override_width_in"));
  EXPECT_FALSE(saved["rows"][0].contains("source_lifecycle_managed"));
  const json& row = saved["rows"][1];
  EXPECT_EQ(row["parent_id"], "nest:3");
  EXPECT_EQ(row["quantity"], 2);
  EXPECT_EQ(row["size_override_width_in"], 4.5);
  EXPECT_EQ(row["source_lifecycle_managed"], true);
  EXPECT_EQ(row["source_identity"]["normalized_path"], a);
  EXPECT_NE(read_text(session_).find("\n  \"next_id\": 12,"), std::string::npos);  // an indent of 2
}

TEST_F(WorkspaceSessionTest, ANestThatLostOneFileComesBackWithTheOther) {
  const std::string kept = art("kept.png");
  // The selection names a row whose source is missing and also holds a number. The number is
  // passed over without the file being rejected, unlike a wrong type in selected_nest_id, which
  // makes the whole file unusable in a later case.
  write_session({{"next_id", 5},
                 {"rows", json::array({nest_row("nest:2"), file_row("nestfile:2:file:1", kept, "nest:2"),
                                       file_row("nestfile:2:file:3", (art_ / "gone.png").string(), "nest:2")})},
                 {"selected_preparation_ids", json::array({"nestfile:2:file:3", 7})}});
  RuntimeUnderTest service;
  EXPECT_EQ(ids(service), (std::vector<std::string>{"nest:2", "nestfile:2:file:1"}));
  EXPECT_TRUE(ring_has(service, "[INFO] Workspace session restored (2 item(s), skipped 1 missing/stale item(s))."));
  // The selected id went: the first row stands in.
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"nest:2"});
  const auto& file = service.preparation().rows()[1];
  // The saved row carries no measured size, so a placeholder stands until the metadata arrives.
  EXPECT_EQ(file.size_text, "Loading...");
  EXPECT_EQ(file.copies_text, "1 copy");
  // Counted from the files that came back, not from the two that were saved.
  EXPECT_EQ(service.preparation().rows()[0].copies_text, "1 file");
  EXPECT_EQ(service.workspace().title(), "Shirts");  // the preview shows the restored selection
  // Exactly as an import: the file asks for its metadata, the nest for nothing.
  EXPECT_EQ(file_preview_requests(service), (std::map<std::string, std::string>{{"nestfile:2:file:1", "m"}}));
}

TEST_F(WorkspaceSessionTest, RowsWithoutSourcesAndOfOtherKindsAreSkipped) {
  const std::string a = art("a.png");
  struct Case {
    json rows;
    std::vector<std::string> expected;
    const char* line;
  };
  // When nothing survives, a warning takes the place of the restored line. In the fourth case two
  // rows go for different reasons: nest:4 has no files, and the nest file names a parent, nest:9,
  // that is not in the document. Its source exists, so the missing parent alone is enough to drop
  // it.
  const Case cases[] = {
      {json::array({file_row("file:1", (art_ / "gone.png").string())}), {}, "[WARN] Workspace session skipped missing source file(s)."},
      {json::array({file_row("file:1", a), json{{"id", "sheet:2"}, {"kind", "sheet"}}}), {"file:1"},
       "[INFO] Workspace session restored (1 item(s), skipped 1 missing/stale item(s))."},
      // A kind is its exact text.
      {[&] {
         json upper = file_row("file:2", a);
         upper["kind"] = "File";
         json spaced = file_row("file:3", a);
         spaced["kind"] = "file ";
         return json::array({file_row("file:1", a), upper, spaced});
       }(),
       {"file:1"},
       "[INFO] Workspace session restored (1 item(s), skipped 2 missing/stale item(s))."},
      {json::array({nest_row("nest:4"), file_row("file:1", a), file_row("nestfile:9:file:2", a, "nest:9")}),
       {"file:1"},
       "[INFO] Workspace session restored (1 item(s), skipped 2 missing/stale item(s))."},
      {json::array({file_row("file:1", a)}), {"file:1"}, "[INFO] Workspace session restored (1 item(s))."},
  };
  for (const Case& c : cases) {
    write_session({{"rows", c.rows}});
    // Built inside the loop so that each pass restores its own document. Its teardown writes the
    // session file again, which the next pass overwrites.
    RuntimeUnderTest service;
    EXPECT_EQ(ids(service), c.expected) << c.line;
    EXPECT_TRUE(ring_has(service, c.line)) << c.line;
  }
}

TEST_F(WorkspaceSessionTest, NewRowsContinueAfterTheHighestSavedNumber) {
  // The saved counter is behind the rows on purpose: 5 would in time hand out file:9 a second
  // time, so the restore has to go past the highest number it finds.
  write_session({{"next_id", 5}, {"rows", json::array({file_row("file:9", art("a.png"))})}});
  RuntimeUnderTest service;
  // Reading the next number does not use it up: the import right after still receives 10.
  EXPECT_EQ(service.row_numbers().next(), 10u);
  EXPECT_EQ(import_file_specs(service, {{art("b.png"), 0, 1, ""}}), std::vector<std::string>{"file:10"});

  struct Case {
    const char* id;
    std::uint64_t next;
  };
  // The cases share one counter, which stands at 11 after the import. A lower number never moves
  // it back, the last number of a nested id is the one that counts (40 gives 41), and an id that
  // does not end in a number changes nothing. The prefix does not matter, as ripout:41 shows.
  for (const Case& c : {Case{"file:3", 11}, Case{"nestfile:2:file:40", 41}, Case{"file:", 41}, Case{"nest", 41},
                        Case{"file:x7", 41}, Case{"ripout:41", 42}}) {
    advance_next_id_past(service, c.id);
    EXPECT_EQ(service.row_numbers().next(), c.next) << c.id;
  }
}

TEST_F(WorkspaceSessionTest, QuantitiesSizesAndPinnedIdentitiesComeBack) {
  const std::string marked = art("Logo copies 6.png");
  RipSettings settings;
  settings.filename_copies.enabled = true;
  // Saved before the service is built, because the restore already needs the setting to read the
  // copies from the file name.
  ASSERT_TRUE(save_rip_settings(settings));
  json zero = file_row("file:1", marked);
  // A saved quantity of 0 counts as none, so the name decides and gives 6. The second row has the
  // same name but a saved 3, which wins over it.
  zero["quantity"] = 0;
  json three = file_row("file:2", marked);
  three["quantity"] = 3;
  three["size_override_width_in"] = 3.5;
  three["size_override_height_in"] = 1.25;
  three["source_lifecycle_managed"] = true;
  three["source_identity"] = rt::write_source_identity_json(rt::source_identity_for_path(marked));
  write_session({{"rows", json::array({zero, three})}, {"selected_preparation_ids", json::array({"file:2"})}});

  RuntimeUnderTest service;
  ASSERT_EQ(ids(service), (std::vector<std::string>{"file:1", "file:2"}));
  EXPECT_EQ(service.preparation().rows()[0].quantity, 6);
  EXPECT_EQ(service.preparation().rows()[1].quantity, 3);
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"file:2"});
  ASSERT_EQ(service.row_stores().row_size_overrides().count("file:2"), 1u);
  EXPECT_EQ(service.row_stores().size_override("file:2")->width_in, 3.5);
  EXPECT_EQ(service.row_stores().row_size_overrides().count("file:1"), 0u);
  ASSERT_EQ(service.row_stores().row_file_meta().count("file:2"), 1u);
  const auto& meta = service.row_stores().edit_file_meta("file:2");
  EXPECT_TRUE(meta.identity_pinned);
  // The identity survives the restart, but the metadata read from the file does not, so the row
  // starts as not valid.
  EXPECT_FALSE(meta.valid);
  EXPECT_EQ(meta.path, marked);
  EXPECT_EQ(meta.identity.normalized_path, marked);
  EXPECT_EQ(service.row_stores().row_file_meta().count("file:1"), 0u);
  // The pinned row is not valid yet, so it asks for its metadata like the other.
  EXPECT_EQ(file_preview_requests(service), (std::map<std::string, std::string>{{"file:1", "m"}, {"file:2", "m"}}));
}

TEST_F(WorkspaceSessionTest, AnUnusableFileIsKeptAsideAndTheListStartsEmpty) {
  const std::string a = art("a.png");
  const std::string not_json = "{\"rows\": [";
  const std::string wrong_type = "{\"rows\":[{\"id\":5}]}";
  // The row in this document is good and only the selection has a wrong type. The list must still
  // start empty, so a file is taken whole or not at all. The string width in the next document
  // checks the same for overrides.
  const std::string wrong_selection = json{{"rows", json::array({file_row("file:1", a)})}, {"selected_nest_id", 3}}.dump();
  json sized = file_row("file:1", a);
  sized["size_override_width_in"] = "4";
  const std::string wrong_size = json{{"rows", json::array({sized})}}.dump();
  // The first entry is 2 MiB and one byte of blanks, which hold no JSON value. Size alone is not
  // the fault: the last test restores a file of more than 2 MiB.
  for (const std::string& bytes : {std::string(2097153, ' '), not_json, wrong_type, wrong_selection, wrong_size}) {
    fs::create_directories(fs::path(session_).parent_path());
    write_text(session_, bytes);
    // Held by pointer so that construction can sit inside the no-throw check while the service
    // stays alive for the checks after it.
    std::unique_ptr<RuntimeUnderTest> service;
    ASSERT_NO_THROW(service = std::make_unique<RuntimeUnderTest>()) << bytes.substr(0, 40);
    EXPECT_TRUE(service->preparation().empty());
    EXPECT_TRUE(service->row_stores().row_size_overrides().empty());
    EXPECT_EQ(service->row_numbers().next(), 1u);
    EXPECT_TRUE(ring_has(*service, "[WARN] Could not read workspace session state."));
    EXPECT_TRUE(ring_has(*service, "[WARN] Unreadable workspace session kept as " + session_ + ".bad."));
    // Compared with the bytes of this pass, so a .bad file from the pass before must have been
    // replaced. The session file itself is gone because it was moved, not copied.
    EXPECT_EQ(read_text(session_ + ".bad"), bytes);
    EXPECT_FALSE(fs::exists(session_));
  }
}

TEST_F(WorkspaceSessionTest, AFailedSaveWarnsAndLeavesTheOldFile) {
  write_session({{"rows", json::array()}});
  RuntimeUnderTest service;
  // A folder where the temporary file would go makes the write fail (tests run as root).
  fs::remove(session_);
  // The folder takes the session file's own path, and the child in it keeps it from being empty,
  // so the rename that ends an atomic write cannot put a file there.
  fs::create_directories(fs::path(session_) / "blocker");
  save_workspace_session(service);
  EXPECT_TRUE(ring_has(service, "[WARN] Cannot persist workspace session state."));
  EXPECT_TRUE(fs::is_directory(session_));
  // Removed while the service is still alive, so that the save at its teardown finds the path free
  // again.
  fs::remove_all(session_);
}

// The list is written while the program runs, within seconds of a change
// and on the writer's thread: a run killed right after that write (no close,
// no teardown) comes back with the rows it had. The child is this program,
// killed by the rename seam of the program's own atomic write the moment the
// session file with the new rows lands; a child that never writes them
// before its time limit ends without its teardown.
constexpr char kSessionChildConfig[] = "ZELVO_SESSION_CHILD_CONFIG";
constexpr char kSessionChildArt[] = "ZELVO_SESSION_CHILD_ART";
// Differs from the 137 that the parent expects for a kill, so a child that ran out of time cannot
// pass for one that was killed.
constexpr int kSessionChildNeverSaved = 3;

// A class of its own gives the child a test name that the parent can select with an exact filter.
class WorkspaceSessionKillChild : public WorkspaceSessionTest {};

// The prefix keeps it out of a normal run, and the parent asks for disabled tests explicitly.
// Started by hand without the two variables, it skips.
TEST_F(WorkspaceSessionKillChild, DISABLED_Run) {
  const char* config = std::getenv(kSessionChildConfig);
  const char* art_folder = std::getenv(kSessionChildArt);
  if (config == nullptr || art_folder == nullptr) GTEST_SKIP() << "a child of the kill case only";
  // The fixture has just given this process its own config folder. Pointing back to the parent's,
  // before the service is built, puts the session file where the parent will look for it.
  env_.set("ZELVO_CONFIG_HOME", config);
  // Killed once the file that landed holds both imported rows.
  const auto landed = [](const std::string& from, const std::string& to) {
    const int error = std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    // The rename has already succeeded here, so the file read is the one a restart would find.
    // Other files and session files without the two rows pass through without a kill.
    if (error == 0 && fs::path(to).filename() == "workspace_session.json" &&
        json::parse(read_text(to), nullptr, false).value("rows", json::array()).size() == 2) {
      // This signal cannot be caught, so no destructor runs and no later save can help the result.
      std::raise(SIGKILL);
    }
    return error;
  };
  // In place before the service exists and, being declared first, released after it, so it covers
  // the writer's renames for the service's whole life.
  const ScopedFileOpsSeam seam(FileOpsSeam{landed, {}});
  RuntimeUnderTest service;
  const auto restored_at = service.hooks().steady_clock_now();
  (void)import_paths(service, {(fs::path(art_folder) / "a.png").string(), (fs::path(art_folder) / "b.png").string()},
                     {});
  // The operator works on: every poll from here on is past the interval.
  service.hooks().steady_clock_now = [restored_at] { return restored_at + std::chrono::minutes(1); };
  // Measured with the real clock, since the hook above now returns one fixed instant and would
  // never reach a deadline. Ten seconds is well inside the 60 the parent waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) (void)service.snapshot();
  // Leaves without destroying the service. A normal return would save at teardown and hide that
  // the poll never did.
  std::_Exit(kSessionChildNeverSaved);
}

TEST_F(WorkspaceSessionTest, AKilledRunComesBackWithTheRowsItAddedSecondsBefore) {
  for (const char* name : {"a.png", "b.png"}) {
    std::vector<std::uint8_t> rgba(20 * 20 * 4, 200);
    std::string error;
    ASSERT_TRUE(write_png_file((art_ / name).string(), 20, 20, 300.0f, rgba, &error)) << error;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  ChildProcess child({self, "--gtest_filter=WorkspaceSessionKillChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                     {{kSessionChildConfig, config_home_.string()}, {kSessionChildArt, art_.string()}});
  const auto code = child.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << "the child did not end";
  // A death by signal is reported as 128 plus its number, here 128 + 9 = 137. Any other code means
  // the child ended some other way, and its output is added to explain it.
  ASSERT_EQ(*code, 128 + SIGKILL) << "the list was not written while the child ran\n" << child.out() << child.err();

  RuntimeUnderTest service;
  std::vector<std::string> titles;
  for (const auto& row : service.preparation().rows()) titles.push_back(row.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(ring_has(service, "[INFO] Workspace session restored (2 item(s))."));
}

// The poll hands a change to the writer only once the interval since the
// last save has passed, and nothing at all while the list stands; a list of
// 10,000 rows is written that way and comes back whole.
TEST_F(WorkspaceSessionTest, ChangesWaitForTheIntervalAndTenThousandRowsComeBack) {
  const std::string a = art("a.png");
  {
    RuntimeUnderTest service;
    // The test clock starts from the service's own time after the restore, so the steps below are
    // measured from the last save point the service knows.
    const auto restored_at = service.hooks().steady_clock_now();
    auto now = restored_at;
    service.hooks().steady_clock_now = [&now] { return now; };
    std::vector<qtui::PreparationRow> rows;
    rows.push_back(preparation_row("nest:1", "nest", "", "Shirts"));
    for (int i = 0; i < 10000; ++i) {
      // The nest has number 1, so the files run from 2 to 10001 and no id repeats.
      auto row = preparation_row("nestfile:1:file:" + std::to_string(i + 2), "nest_file", "nest:1", "a.png");
      row.subtitle = row.thumbnail_path = a;
      rows.push_back(std::move(row));
    }
    service.preparation().assign(std::move(rows));
    now = restored_at + rt::kWorkspaceSessionSaveInterval / 2;
    (void)service.snapshot();
    // The write happens on another thread. Waiting for it first is what gives the missing file a
    // meaning; without the wait, it could simply be late.
    EXPECT_TRUE(service.session_writer().flush());
    EXPECT_FALSE(fs::exists(session_)) << "written before the interval passed";

    now = restored_at + rt::kWorkspaceSessionSaveInterval;
    (void)service.snapshot();
    EXPECT_TRUE(service.session_writer().flush());
    ASSERT_TRUE(fs::exists(session_));
    // Ten thousand files and their nest.
    EXPECT_EQ(json::parse(read_text(session_))["rows"].size(), 10001u);

    // A list that stands is not written again.
    fs::remove(session_);
    // The interval has long passed and the file was just deleted, so if it appeared again the poll
    // must have written an unchanged list.
    now += std::chrono::minutes(1);
    (void)service.snapshot();
    EXPECT_TRUE(service.session_writer().flush());
    EXPECT_FALSE(fs::exists(session_));
    // The close writes it whatever the clock says.
  }
  ASSERT_GT(fs::file_size(session_), 2u * 1024 * 1024);  // above what one read used to take
  RuntimeUnderTest service;
  EXPECT_EQ(service.preparation().size(), 10001u);
  EXPECT_TRUE(ring_has(service, "[INFO] Workspace session restored (10001 item(s))."));
}

}  // namespace
}  // namespace qor::test
