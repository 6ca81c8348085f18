// The snapshot a window polls with the list state it shows: only the rows
// changed since, and the order when rows came, went or moved; the whole list
// for a window that shows nothing of this service's list yet.

#include "executor_fakes.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/preparation_rows_publisher.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/manual_preview_launcher.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qor::test {
namespace {
using qtui::PreparationRow;

// An empty fixture that gives these tests a name of their own. They change the list through
// service.preparation(), poll with snapshot_since, and hand the version of one snapshot to the
// next poll, as a window would. The version pairs a list with a revision, and both must fit before
// only the changes are sent.
class PreparationChangesTest : public RuntimeServiceTest {};

PreparationRow file_row(const std::string& id) {
  PreparationRow row;
  row.id = id;
  row.kind = "file";
  row.title = id + ".png";
  row.quantity = 1;
  return row;
}

// Keeps the order of the rows, so a comparison with a list of ids checks which rows came and in
// what sequence.
std::vector<std::string> ids_of(const std::vector<PreparationRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST_F(PreparationChangesTest, APollAfterOneChangeCarriesThatRowOnly) {
  RuntimeUnderTest service;
  for (int i = 1; i <= 300; ++i) service.preparation().push(file_row("file:" + std::to_string(i)));
  const auto first = service.snapshot_since({});
  ASSERT_EQ(first.preparation_rows.size(), 300u);
  // Zero marks an answer that holds the whole list; WindowList::apply goes by the same mark.
  EXPECT_EQ(first.preparation_changes_since, 0u);

  // The edit comes after the first snapshot, so its revision is newer than the one that snapshot
  // handed out. The pointer is used unchecked, so the row has to exist.
  service.preparation().edit("file:150")->title = "renamed.png";
  const auto second = service.snapshot_since(first.preparation_version);
  // The answer names the revision it builds on, which must be the one the window sent, or the
  // single row could not be merged into what it holds.
  EXPECT_EQ(second.preparation_changes_since, first.preparation_version.revision);
  EXPECT_EQ(ids_of(second.preparation_rows), std::vector<std::string>{"file:150"});
  EXPECT_EQ(second.preparation_rows.front().title, "renamed.png");
  // An edit leaves the rows where they stand, so no order is sent. The empty order here means
  // "keep yours", not "no rows".
  EXPECT_FALSE(second.preparation_order_changed);
  EXPECT_TRUE(second.preparation_order.empty());

  // Nothing changed since: nothing sent, the same state.
  const auto third = service.snapshot_since(second.preparation_version);
  EXPECT_TRUE(third.preparation_rows.empty());
  EXPECT_FALSE(third.preparation_order_changed);
  // Polling alone must not advance the version.
  EXPECT_EQ(third.preparation_version, second.preparation_version);

  // A window that polls without a state still gets every row.
  EXPECT_EQ(service.snapshot().preparation_rows.size(), 300u);
}

TEST_F(PreparationChangesTest, RowsThatCameWentOrMovedSendTheOrder) {
  RuntimeUnderTest service;
  service.preparation().assign({file_row("file:1"), file_row("file:2"), file_row("file:3")});
  // The version of the whole list is the base for the first case; each later case starts from the
  // snapshot before it.
  auto known = service.snapshot_since({}).preparation_version;

  // The cases share one service and run in sequence, so each order continues the one above it. A
  // case that is added, dropped or moved changes what all later ones must expect.
  struct Case {
    const char* what;
    // A plain function pointer is enough because these lambdas capture nothing and reach the list
    // through their argument.
    void (*change)(gui::runtime::RuntimeAreas&);
    std::vector<std::string> sent;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      // Rows taken on at the end need no word; any other move is announced.
      {"appended", [](auto& service) { service.preparation().push(file_row("file:4")); }, {"file:4"},
       {"file:1", "file:2", "file:3", "file:4"}},
      {"inserted",
       [](auto& service) {
         service.preparation().insert(1, file_row("file:5"));
       },
       {"file:5"}, {"file:1", "file:5", "file:2", "file:3", "file:4"}},
      {"removed",
       [](auto& service) {
         // A removed row has nothing left to send. The window learns of it only from the order,
         // which no longer names file:1.
         service.preparation().erase_at(0);
       },
       {}, {"file:5", "file:2", "file:3", "file:4"}},
      {"moved",
       [](auto& service) {
         // The second number is the row's index after the move: from 5, 2, 3, 4 the row at 0 goes
         // to 3, which gives 2, 3, 4, 5.
         service.preparation().move(0, 3);
       },
       {}, {"file:2", "file:3", "file:4", "file:5"}},
      {"moved and changed",
       [](auto& service) {
         // The first and the last change places.
         service.preparation().move(3, 0);
         // The first move turned 2, 3, 4, 5 into 5, 2, 3, 4. Row file:2 now stands at 1, and
         // taking it to 3 gives 5, 3, 4, 2.
         service.preparation().move(1, 3);
         // Two rows moved but only this one has new content, so it alone is sent.
         service.preparation().edit("file:5")->quantity = 7;
       },
       {"file:5"}, {"file:5", "file:3", "file:4", "file:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(service);
    const auto snapshot = service.snapshot_since(known);
    EXPECT_EQ(snapshot.preparation_changes_since, known.revision);
    EXPECT_EQ(ids_of(snapshot.preparation_rows), c.sent);
    EXPECT_TRUE(snapshot.preparation_order_changed);
    EXPECT_EQ(snapshot.preparation_order, c.order);
    // Without this step the next poll would also carry the changes of the earlier cases, and the
    // ids sent would no longer match.
    known = snapshot.preparation_version;
  }
}

TEST_F(PreparationChangesTest, AStateThisListNeverHadGetsTheWholeList) {
  RuntimeUnderTest service;
  service.preparation().assign({file_row("file:1"), file_row("file:2")});
  const auto known = service.snapshot_since({}).preparation_version;
  RuntimeUnderTest other;
  // Both services hold the same ids, so only the version can tell the two lists apart.
  other.preparation().assign({file_row("file:1"), file_row("file:2")});
  (void)other.snapshot();

  // Both versions carry the first service's list value, once with its true revision and once with
  // one that is 5 ahead. The other service can build on neither, so it answers with all its rows.
  for (const qtui::PreparationListVersion& version :
       {known, qtui::PreparationListVersion{known.list, known.revision + 5}}) {
    const auto snapshot = other.snapshot_since(version);
    EXPECT_EQ(snapshot.preparation_changes_since, 0u);
    EXPECT_EQ(ids_of(snapshot.preparation_rows), (std::vector<std::string>{"file:1", "file:2"}));
  }
}

// The list as a window keeps it: the whole list, then the changes and the
// order each poll hands it.
struct WindowList {
  // Rows by id. Polls add and overwrite but do not erase, so a removed row stays here until a
  // whole list arrives; what is on show is decided by the order.
  std::map<std::string, PreparationRow> rows;
  std::vector<std::string> order;
  qtui::PreparationListVersion version;

  void apply(const qtui::MainWindowSnapshot& snapshot) {
    // A whole list replaces everything, so rows kept from before must go first. Its rows come in
    // list order, which gives the order without a separate list.
    if (snapshot.preparation_changes_since == 0) {
      rows.clear();
      order = ids_of(snapshot.preparation_rows);
    } else if (snapshot.preparation_order_changed) {
      // Taken only when flagged: an unflagged snapshot has an empty order, and copying that would
      // empty the window.
      order = snapshot.preparation_order;
    }
    for (const auto& row : snapshot.preparation_rows) rows[row.id] = row;
    // The version has to come from the same snapshot as the rows, because the next poll asks for
    // what changed after it.
    version = snapshot.preparation_version;
  }
  // Throws for an id the window was never sent, so a row that did not arrive cannot pass for an
  // empty one.
  const PreparationRow& row(const std::string& id) const { return rows.at(id); }
};

// Plays both sides of a poll: a service driven by real row operations, and a window that knows
// only what the polls bring. After each operation the window is compared with rows built afresh,
// so an operation that changes a row without marking it as changed shows up as an outdated row.
class RowOperationsReachTheWindowTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    // Preview tasks wait in this launcher until poll() runs them, so the test decides when their
    // results come in.
    service->workspace().set_task_launcher(launcher.launcher());
  }
  void TearDown() override {
    // The service goes first, while the launcher it was given and the base fixture's state are
    // still there.
    service.reset();
    RuntimeServiceTest::TearDown();
  }

  // A real 300 dpi PNG of `width` x `height` pixels; `cut` drops the file's
  // end, so that its header reads and its pixels do not.
  std::string design(const std::string& name, std::uint32_t width, std::uint32_t height, bool cut = false) {
    PngFixture png;
    png.width = width;
    png.height = height;
    png.color = PngColor::rgba;
    png.data = noise_rgba(width, height, 3);
    // The PNG stores pixels per metre: 300 / 0.0254 is about 11811, and the unit 1 stands for
    // metres. The sizes in inches expected below rest on this.
    png.phys = PngPhys{11811, 11811, 1};
    const std::string path = (dir_ / name).string();
    write_png_fixture(path, png);
    if (cut) std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    return path;
  }
  // Preview tasks run and the poll that applies them, as the window polls.
  void poll() {
    // The tasks run before the snapshot is taken, so this poll can already pick up their results.
    launcher.run_all();
    window.apply(service->snapshot_since(window.version));
  }
  // Every row built again from the service's state, in order: what the
  // window must show after its polls.
  std::vector<PreparationRow> rebuilt() {
    // Marking every row makes the snapshot build them all anew, but it also leaves them all due
    // for the window's next poll. The case loop takes that poll before it goes on.
    service->preparation().mark_all_changed();
    return service->snapshot().preparation_rows;
  }
  qtui::CommandResult run(gui::runtime::ProductGuiSideEffectAction action, const std::string& id,
                          std::string text = {}) {
    auto plan = plan_for(action, id);
    // Carries the argument of actions that need one, such as "rename_nest:Shirts".
    plan.action_text = std::move(text);
    return service->execute_main_command(plan, qtui::make_ui_window_context(0));
  }
  qtui::CommandResult gesture(const std::string& id, const std::string& command) {
    // Enters through the row command route with texts such as "qty_set:3", while run() goes
    // through execute_main_command, so both ways in are covered.
    return gui::runtime::route_row_command_interaction(service->interaction_handlers(), id, command,
                                                       qtui::make_ui_window_context(0));
  }

  std::filesystem::path dir_ = make_temp_dir("row_operations");
  // Declared before the service, so it is also destroyed after it.
  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
  WindowList window;
};

TEST_F(RowOperationsReachTheWindowTest, EachOperationThatChangesARowIsInTheNextPoll) {
  using Action = gui::runtime::ProductGuiSideEffectAction;
  const std::vector<std::string> ids = import_file_specs(*service, {{design("a.png", 600, 300), 0, 1, ""},
                                                                    {design("b.png", 300, 300), 0, 1, ""},
                                                                    {design("c.png", 150, 600), 0, 1, ""},
                                                                    {design("cut.png", 64, 64, true), 0, 1, ""}});
  // The cases index ids[0] to ids[3], so a short import has to stop the test here.
  ASSERT_EQ(ids.size(), 4u);
  window.apply(service->snapshot_since({}));
  // The count is read without naming a service, so it may already hold faults from earlier tests.
  // Only its growth from here on is checked.
  const std::size_t faults_before = gui::runtime::preparation_publish_faults();
  // Both are filled in by the "nest add" case and read by the later nest cases, which therefore
  // depend on the sequence.
  std::string nest_id;
  std::string nest_file;

  struct Case {
    const char* what;
    // These are std::function because the lambdas capture the ids, the service and the window by
    // reference.
    std::function<void()> change;
    // What the window shows once the change is in.
    std::function<void()> expect;
  };
  const std::vector<Case> cases = {
      {"metadata probe of a real file",
       [&] {
         // The probes come back over the polls that launch and collect them.
         const auto probed = [&] {
           for (const std::string& id : ids) {
             const PreparationRow* row = find_preparation_row(*service, id);
             const auto* meta = row == nullptr ? nullptr : find_row_file_meta(*service, *row);
             // The probe checks a PNG to its end: the cut one is refused.
             if (row == nullptr || ((meta == nullptr || !meta->valid) && !row->warning)) return false;
           }
           return true;
         };
         // The limit of 20 polls lets a probe that never comes back fail at the assertion below
         // instead of looping for ever.
         for (int i = 0; i < 20 && !probed(); ++i) poll();
         ASSERT_TRUE(probed());
       },
       [&] {
         // 600 x 300 pixels at 300 dpi are 2.00 x 1.00 inches.
         EXPECT_EQ(window.row(ids[0]).size_text, "2.00 x 1.00 in");
         EXPECT_TRUE(window.row(ids[3]).warning);
       }},
      {"thumbnail arrival", [&] { request_row_thumbnails(*service, {ids[1]}); },
       [&] { EXPECT_TRUE(qtui::preview_image_is_valid(window.row(ids[1]).thumbnail)); }},
      {"a file the reader refuses", [&] { request_row_thumbnails(*service, {ids[3]}); },
       [&] { EXPECT_TRUE(window.row(ids[3]).warning); }},
      {"quantity", [&] { EXPECT_EQ(gesture(ids[2], "qty_set:3").status, 0); },
       [&] { EXPECT_EQ(window.row(ids[2]).copies_text, "3 copies"); }},
      {"single-copy edit", [&] { EXPECT_EQ(run(Action::toggle_single_copy_edit, ids[2]).status, 0); },
       [&] { EXPECT_TRUE(window.row(ids[2]).edit_single_copy_active); }},
      {"quantity of a second row", [&] { EXPECT_EQ(gesture(ids[1], "qty_set:2").status, 0); },
       [&] { EXPECT_EQ(window.row(ids[1]).copies_text, "2 copies"); }},
      // Nothing else changes the row that loses the edit: the selection is already on the other one.
      {"single-copy edit moves to another row (the row that loses it changes too)",
       [&] { EXPECT_EQ(run(Action::toggle_single_copy_edit, ids[1]).status, 0); },
       [&] {
         EXPECT_TRUE(window.row(ids[1]).edit_single_copy_active);
         EXPECT_FALSE(window.row(ids[2]).edit_single_copy_active);
       }},
      {"display units",
       [&] { service->settings().update_rip_settings([](RipSettings& s) { s.display_units = "mm"; }); },
       [&] { EXPECT_NE(window.row(ids[0]).size_text.find("mm"), std::string::npos); }},
      {"nest add",
       [&] {
         const auto moved = move_files_to_nest(*service, {ids[0], ids[1]}, "Gang", true, false);
         // Checked before moved[1] is read; a failure returns from this lambda only.
         ASSERT_EQ(moved.size(), 2u);
         nest_file = moved[1];
         // The nest's id is learned from a file that was moved into it.
         nest_id = find_preparation_row(*service, moved[0])->parent_id;
       },
       [&] {
         // The second place is read from the window itself, so the check rests on the other four
         // ids and on the length of five.
         EXPECT_EQ(window.order, (std::vector<std::string>{nest_id, window.order[1], nest_file, ids[2], ids[3]}));
         EXPECT_EQ(window.row(nest_id).title, "Gang");
       }},
      {"nest rename", [&] { EXPECT_EQ(run(Action::rename_nest, nest_id, "rename_nest:Shirts").status, 0); },
       [&] { EXPECT_EQ(window.row(nest_id).title, "Shirts"); }},
      {"nest closed", [&] { EXPECT_EQ(run(Action::toggle_nest, nest_id).status, 0); },
       [&] {
         // Closing the nest takes its two files out of the order and leaves the nest's own row.
         EXPECT_EQ(window.order, (std::vector<std::string>{nest_id, ids[2], ids[3]}));
       }},
      {"nest opened", [&] { EXPECT_EQ(run(Action::toggle_nest, nest_id).status, 0); },
       [&] { EXPECT_EQ(window.order.size(), 5u); }},
      {"nest remove (the file leaves for the end of the list)",
       [&] { EXPECT_EQ(remove_file_from_nest(*service, nest_file).status, 0); },
       [&] {
         // Still five rows: the nest, the one file left in it, and three files outside.
         EXPECT_EQ(window.order.size(), 5u);
         EXPECT_EQ(window.row(window.order.back()).kind, "file");
         EXPECT_EQ(window.row(nest_id).copies_text, "1 file");
       }},
      {"removal", [&] { EXPECT_TRUE(remove_preparation_row(*service, ids[3], "manual remove", false)); },
       [&] { EXPECT_EQ(std::count(window.order.begin(), window.order.end(), ids[3]), 0); }},
  };
  // The body is a lambda called at once, so a failed ASSERT ends this case and the loop goes on
  // with the next.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.what);
    c.change();
    poll();
    c.expect();
    const std::vector<PreparationRow> truth = rebuilt();
    // The order is settled first, because the rows are looked up in the window by these ids.
    ASSERT_EQ(window.order, ids_of(truth));
    for (const auto& row : truth) {
      EXPECT_TRUE(gui::runtime::same_preparation_row(window.row(row.id), row)) << row.id << " is shown out of date";
    }
    // rebuilt() left every row marked as changed. This poll takes them, so the next case's poll
    // carries only its own changes; otherwise all rows would be resent and a missing mark would go
    // unseen.
    window.apply(service->snapshot_since(window.version));
  }();
  EXPECT_EQ(gui::runtime::preparation_publish_faults(), faults_before);
}

}  // namespace
}  // namespace qor::test
