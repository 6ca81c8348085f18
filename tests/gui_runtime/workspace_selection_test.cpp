// The preparation selection and the row its preview is about.

#include "workspace_fixture.h"

#include "gui/runtime/workspace/preparation_lookups.h"


namespace qor::test {
namespace {

using Ids = std::vector<std::string>;
using IdSet = std::set<std::string>;

class SelectionTest : public WorkspaceTest {
 protected:
  // file:1 .. file:4, nest A = nest:5 with file:1 and file:2, nest B = nest:6 with file:3.
  void SetUp() override {
    WorkspaceTest::SetUp();
    files(4);
    service->move_files_to_nest({"file:1", "file:2"}, "A", false, false);
    service->move_files_to_nest({"file:3"}, "B", false, false);
  }
};

TEST_F(SelectionTest, WhichIdsTheSelectionKeeps) {
  struct Case {
    Ids ids;
    IdSet selected;
    const char* nest;
    const char* nest_file;
  };
  const Case cases[] = {
      {{"nest:5", "nestfile:5:file:1", "file:4"}, {"file:4", "nest:5"}, "nest:5", ""},
      {{"nestfile:5:file:2", "nestfile:6:file:3"}, {"nestfile:5:file:2", "nestfile:6:file:3"}, "", "nestfile:5:file:2"},
      {{"file:404", "nest:6", "nest:5"}, {"nest:5", "nest:6"}, "nest:6", ""},
      {{}, {}, "", ""},
  };
  for (const Case& c : cases) {
    service->runtime_state.current_output_id = "ripout:1";
    const auto result = service->set_preparation_selection(c.ids);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.key, "product_gui_runtime.selection");
    EXPECT_EQ(result.message, "");
    const auto& state = service->runtime_state;
    EXPECT_EQ(state.selected_preparation_ids, c.selected);
    EXPECT_EQ(state.selection_first_nest_id, c.nest);
    EXPECT_EQ(state.selection_first_id, c.nest_file);
    EXPECT_EQ(state.selection_empty, c.ids.empty());
    EXPECT_EQ(state.current_output_id, "");
  }
  EXPECT_EQ(gui::runtime::unique_row_ids(service->preparation_rows, {"file:4", "nest:5", "file:4", "nestfile:6:file:3"}),
            Ids{"file:4"});
}

TEST_F(SelectionTest, ThePreviewRowOfTheSelection) {
  auto& state = service->runtime_state;
  state.set_preparation_selection({"file:4", "nest:6"}, "nest:5", "", false);
  EXPECT_EQ(service->selected_nest_row()->id, "nest:6");
  state.set_preparation_selection({}, "nest:5", "", true);
  EXPECT_EQ(service->selected_nest_row()->id, "nest:5");
  state.set_preparation_selection({"file:4", "nestfile:6:file:3"}, "", "", false);
  EXPECT_EQ(service->selected_nest_row()->id, "file:4");
  state.set_preparation_selection({"file:404"}, "", "", false);
  EXPECT_EQ(service->selected_nest_row(), nullptr);

  state.set_preparation_selection({"nest:5"}, "nest:5", "", false);
  EXPECT_TRUE(service->row_in_selected_nest(row("nestfile:5:file:1")));
  EXPECT_FALSE(service->row_in_selected_nest(row("nestfile:6:file:3")));
  // A file printed in vector-nested copies is previewed like a nest of its copies.
  row("file:4").nest_mode = "vector";
  row("file:4").quantity = 3;
  state.set_preparation_selection({"file:4"}, "", "", false);
  EXPECT_TRUE(service->row_in_selected_nest(row("file:4")));
  state.selection_extra_id = "file:4";
  EXPECT_FALSE(service->row_in_selected_nest(row("file:4")));
}

}  // namespace
}  // namespace qor::test
