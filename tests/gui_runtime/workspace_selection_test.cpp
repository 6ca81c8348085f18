// The preparation selection and the context menus of the preparation list.

#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "workspace_fixture.h"

#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_lookups.h"
#include "gui/runtime/workspace/row_operations.h"

#include <functional>

namespace qor::test {
namespace {

using Ids = std::vector<std::string>;
using IdSet = std::set<std::string>;

// Drives the selection calls and the preparation context menu against a real service, with a
// scripted link in place of the menu window. A test sets next_action, and next_entry for the nest
// menu, before it opens the menu; the call then acts on that choice at once, so the rows, messages
// and finished removals can be checked right after it. The tests share one starting list of loose
// files and two nests, and refer to rows by ids that encode the order in which they were made.
class SelectionTest : public WorkspaceTest {
 protected:
  // file:1 .. file:4, nest A = nest:5 with file:1 and file:2, nest B = nest:6 with file:3.
  void SetUp() override {
    WorkspaceTest::SetUp();
    files(4);
    // Four files leave the row counter at 5, so the two moves make nest:5 and then nest:6.
    // Swapping them, or adding a row before them, would change nearly every id expected below.
    move_files_to_nest(*service, {"file:1", "file:2"}, "A", false, false);
    move_files_to_nest(*service, {"file:3"}, "B", false, false);
  }
};

TEST_F(SelectionTest, WhichIdsTheSelectionKeeps) {
  struct Case {
    Ids ids;
    IdSet selected;
    const char* nest;
    const char* nest_file;
  };
  // The first case drops nestfile:5:file:1 because its whole nest is selected as well, and a
  // dropped id does not count as the first nest file. In the second, neither nest is selected, so
  // both nest files stay. The third drops an id with no row and shows that the first nest follows
  // the order of the ids passed in: nest:6 came before nest:5.
  const Case cases[] = {
      {{"nest:5", "nestfile:5:file:1", "file:4"}, {"file:4", "nest:5"}, "nest:5", ""},
      {{"nestfile:5:file:2", "nestfile:6:file:3"}, {"nestfile:5:file:2", "nestfile:6:file:3"}, "", "nestfile:5:file:2"},
      {{"file:404", "nest:6", "nest:5"}, {"nest:5", "nest:6"}, "nest:6", ""},
      {{}, {}, "", ""},
  };
  for (const Case& c : cases) {
    // Set again on each pass, so that the empty value checked at the end proves this very call
    // cleared it.
    service->runtime_state().current_output_id = "ripout:1";
    const auto result = set_preparation_selection(*service, c.ids);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.key, "product_gui_runtime.selection");
    EXPECT_EQ(result.message, "");
    const auto& state = service->runtime_state();
    EXPECT_EQ(state.selected_preparation_ids, c.selected);
    EXPECT_EQ(state.selection_first_nest_id, c.nest);
    EXPECT_EQ(state.selection_first_id, c.nest_file);
    EXPECT_EQ(state.selection_empty, c.ids.empty());
    EXPECT_EQ(state.current_output_id, "");
  }
  // The repeated file:4 comes back once, and the nest and nest file ids are left out.
  EXPECT_EQ(
      gui::runtime::unique_row_ids(service->preparation().rows(), {"file:4", "nest:5", "file:4", "nestfile:6:file:3"}),
      Ids{"file:4"});
}

TEST_F(SelectionTest, ThePreviewRowOfTheSelection) {
  auto& state = service->runtime_state();
  // nest:5 is remembered as the first nest but is not among the selected ids, so the selected
  // nest:6 wins, and it also goes ahead of the selected file. The remembered nest answers once the
  // selected set is empty, as the next call shows.
  state.set_preparation_selection({"file:4", "nest:6"}, "nest:5", "", false);
  EXPECT_EQ(selected_nest_row(*service)->id, "nest:6");
  state.set_preparation_selection({}, "nest:5", "", true);
  EXPECT_EQ(selected_nest_row(*service)->id, "nest:5");
  // With no nest selected or remembered, a file row is preferred to a nest file.
  state.set_preparation_selection({"file:4", "nestfile:6:file:3"}, "", "", false);
  EXPECT_EQ(selected_nest_row(*service)->id, "file:4");
  state.set_preparation_selection({"file:404"}, "", "", false);
  EXPECT_EQ(selected_nest_row(*service), nullptr);
  // The same answers when the list is much longer than the selection, and
  // when the selection is as long as the list.
  for (int n = 7; n < 47; ++n) service->preparation().push(file_row(n));
  state.set_preparation_selection({"file:4", "nest:6"}, "nest:5", "", false);
  EXPECT_EQ(selected_nest_row(*service)->id, "nest:6");
  state.set_preparation_selection({"file:4", "nestfile:6:file:3"}, "", "", false);
  EXPECT_EQ(selected_nest_row(*service)->id, "file:4");
  // With every row selected, both nests qualify and the answer is nest:5.
  std::set<std::string> every;
  for (const auto& listed : service->preparation().rows()) every.insert(listed.id);
  state.set_preparation_selection(every, "", "", false);
  EXPECT_EQ(selected_nest_row(*service)->id, "nest:5");
  // The loop above added rows 7 to 46, which is forty, so cutting forty off the end of this copy
  // brings the starting list back for the checks that follow.
  auto kept = service->preparation().rows();
  kept.resize(kept.size() - 40);
  service->preparation().assign(std::move(kept));

  state.set_preparation_selection({"nest:5"}, "nest:5", "", false);
  EXPECT_TRUE(row_in_selected_nest(*service, row("nestfile:5:file:1")));
  EXPECT_FALSE(row_in_selected_nest(*service, row("nestfile:6:file:3")));
  // A file printed in vector-nested copies is previewed like a nest of its copies.
  row("file:4").nest_mode = "vector";
  row("file:4").quantity = 3;
  state.set_preparation_selection({"file:4"}, "", "", false);
  EXPECT_TRUE(row_in_selected_nest(*service, row("file:4")));
  // The same file, still selected and still in vector mode, stops counting as a nest once its id
  // is also the extra id.
  state.selection_extra_id = "file:4";
  EXPECT_FALSE(row_in_selected_nest(*service, row("file:4")));
}

TEST_F(SelectionTest, AddingSelectedFilesToANewNestLeavesTheNestAlone) {
  mark_preview_stale(*service);
  service->preparation().push(file_row(7));
  service->preparation().push(file_row(8));
  // Rows 7 and 8 were pushed with ids chosen by hand. Moving the counter to 9 keeps the new nest
  // clear of them and gives it the id nest:9 that is looked up below.
  service->row_numbers().reset(9);
  link->next_action = 1000;
  link->next_entry = 0;  // "NEW NEST"
  // The setup has already caused notifications, so only growth from this point says anything about
  // the menu call.
  const int notified = link->notified;
  show_preparation_context_menu(*service, "file:7", {"file:7", "file:8", "nest:5"}, 10, 20, 0);
  EXPECT_EQ(link->menus, Ids{"queue"});
  EXPECT_TRUE(link->job_settings_and_size);
  EXPECT_EQ(link->shown_nest_menu.entries.size(), 4u);
  const auto& nest = row("nest:9");
  EXPECT_TRUE(nest.expanded);
  EXPECT_EQ(nest.title, "GangSheet 03.14 - 1");
  // Three rows were selected but two were files: nest:5 is neither moved into the new nest nor
  // counted.
  EXPECT_EQ(nest.copies_text, "2 files");
  EXPECT_NE(find_preparation_row(*service, "nest:5"), nullptr);
  EXPECT_EQ(row("nestfile:5:file:1").parent_id, "nest:5");
  EXPECT_GT(link->notified, notified);
  EXPECT_TRUE(preview_rebuilt(*service));  // the selection, then the new nest
}

TEST_F(SelectionTest, AddingSelectedFilesToAnExistingNestReportsEach) {
  service->preparation().push(file_row(7));
  link->next_action = 1000;
  link->next_entry = 3;  // the second nest, B
  show_preparation_context_menu(*service, "file:4", {"file:4", "file:7"}, 0, 0, 0);
  EXPECT_EQ(row("nestfile:6:file:4").parent_id, "nest:6");
  EXPECT_EQ(row("nestfile:6:file:7").parent_id, "nest:6");
  const auto messages = service->runtime_state().messages();
  // Guards the index below: with fewer than two messages, size() - 2 would wrap around to a huge
  // unsigned number.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Added to nest: f4.png");
  EXPECT_EQ(messages.back(), "Added to nest: f7.png");
}

TEST_F(SelectionTest, RemovingFilesTakesOnlySelectedFileRows) {
  service->preparation().push(file_row(7));
  hot_folder_sources();
  // This choice removes files. The nest and the nest file are part of the selection too, yet both
  // must survive it.
  link->next_action = 999;
  show_preparation_context_menu(*service, "file:4", {"file:4", "file:7", "nest:5", "nestfile:6:file:3"}, 0, 0, 0);
  EXPECT_EQ(find_preparation_row(*service, "file:4"), nullptr);
  EXPECT_EQ(find_preparation_row(*service, "file:7"), nullptr);
  EXPECT_NE(find_preparation_row(*service, "nest:5"), nullptr);
  EXPECT_NE(find_preparation_row(*service, "nestfile:6:file:3"), nullptr);
  // One removal each, in order.
  EXPECT_EQ(finished, (Ids{"file:4", "file:7"}));
  EXPECT_EQ(finish_reports("manual remove", 1), 2u);
}

TEST_F(SelectionTest, AClickOutsideTheSelectionSelectsTheClickedRowAlone) {
  // Nothing is chosen in the menu, so the change of selection comes from the click alone and the
  // row itself stays as it was.
  link->next_action = 0;
  show_preparation_context_menu(*service, "file:4", {"nest:5"}, 0, 0, 0);
  EXPECT_EQ(service->runtime_state().selected_preparation_ids, IdSet{"file:4"});
  EXPECT_EQ(find_preparation_row(*service, "file:4")->kind, "file");

  // A row that is gone only applies the selection; no menu opens.
  show_preparation_context_menu(*service, "file:404", {}, 0, 0, 0);
  // Still the single entry from the first call, so the second one opened nothing.
  EXPECT_EQ(link->menus, Ids{"queue"});
}

TEST_F(SelectionTest, NestFileAndNestMenus) {
  struct Case {
    const char* clicked;
    int action;
    const char* menu;
    std::function<void(SelectionTest&)> check;
  };
  // The cases run in order on one service and build on each other. Moving file:1 out leaves nest:5
  // with one file, so removing file:2 in the second case empties the nest and takes it away too.
  // The third dissolves nest:6, and its file comes back as a plain file row.
  const Case cases[] = {
      {"nestfile:5:file:1", 1, "simple",
       [](SelectionTest& t) {
         EXPECT_EQ(t.row("file:1").kind, "file");
         EXPECT_EQ(t.row("nest:5").copies_text, "1 file");
       }},
      {"nestfile:5:file:2", 2, "simple",
       [](SelectionTest& t) {
         EXPECT_EQ(find_preparation_row(*t.service, "nestfile:5:file:2"), nullptr);
         EXPECT_EQ(find_preparation_row(*t.service, "nest:5"), nullptr) << "its last file went";
         EXPECT_EQ(t.finished, Ids{"nestfile:5:file:2"});
       }},
      {"nest:6", 12, "nest",
       [](SelectionTest& t) {
         EXPECT_EQ(find_preparation_row(*t.service, "nest:6"), nullptr);
         EXPECT_EQ(t.row("file:3").kind, "file");
       }},
  };
  hot_folder_sources();
  for (const Case& c : cases) {
    link->next_action = c.action;
    show_preparation_context_menu(*service, c.clicked, {}, 0, 0, 0);
    EXPECT_EQ(link->menus.back(), c.menu) << c.clicked;
    c.check(*this);
  }

  // The dialogs and the size editor are not installed: the choices reach them and change nothing.
  move_files_to_nest(*service, {"file:4"}, "C", false, false);  // nest:7
  hot_folder_sources();
  // The second case above left its removal in this list; without the clear, the comparison below
  // would see two ids.
  finished.clear();
  for (int action : {11, 13}) {
    link->next_action = action;
    show_preparation_context_menu(*service, "nest:7", {}, 0, 0, 0);
  }
  EXPECT_EQ(find_preparation_row(*service, "nest:7"), nullptr);
  EXPECT_EQ(finished, Ids{"nestfile:7:file:4"});
  // The job settings choice leaves no trace in the rows, so the list of operations called without
  // being installed is the evidence that the menu reached it.
  const auto uninstalled = gui::runtime::not_installed_operations();
  EXPECT_NE(std::find(uninstalled.begin(), uninstalled.end(), "show_job_settings_for_row_with_result"),
            uninstalled.end());
}

}  // namespace
}  // namespace qor::test
