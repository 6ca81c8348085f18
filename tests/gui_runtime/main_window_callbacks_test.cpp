/*
 * Tests three pieces between the main window and the runtime behind it: the context built from a
 * native window handle, the movable bundle of callbacks, and the filter that picks which
 * preparation rows are shown. A fake runtime records the last command and context it was given, so
 * a test can push a command through a moved bundle and then read what arrived.
 */
#include "gui/runtime/main_window_callbacks.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qor::qtui;

class FakeRuntime : public MainWindowRuntimeService {
 public:
  CommandAvailability command_availability(const MainWindowCommandRequest&) override { return {}; }
  CommandResult execute(const MainWindowCommandRequest& request, const UiWindowContext& context) override {
    last_command = request.command;
    last_context = context;
    return make_failed_command_result("m", "product_gui_runtime.k");
  }
  MainWindowSnapshot snapshot() override { return {}; }
  UiLanguage ui_language() override { return UiLanguage::french; }
  // Goes through execute at once, on the calling thread, so the recorded fields can be read as
  // soon as dispatch returns.
  void dispatch(const MainWindowCommandRequest& request, std::uintptr_t native_window) override {
    execute(request, make_ui_window_context(native_window));
  }

  // Starts as a command that no test here dispatches, so finding quit later proves the call
  // arrived.
  MainWindowCommand last_command = MainWindowCommand::add_files;
  UiWindowContext last_context;
};

TEST(MainWindowCallbacks, WindowContextNamesTheToolkit) {
  const UiWindowContext context = make_ui_window_context(0x1234);
  EXPECT_EQ(context.native_window, 0x1234u);
  EXPECT_EQ(context.toolkit, "qt");
}

TEST(MainWindowCallbacks, AMovedFromBundleIsEmpty) {
  auto runtime = std::make_shared<FakeRuntime>();
  MainWindowCallbacks bundle;
  bundle.runtime = runtime;
  // The opposite of the default, so the checks can tell a value that was carried over from one
  // that was reset.
  bundle.auto_refresh = false;
  int rows_seen = 0;
  bundle.snapshot = [] { return MainWindowSnapshot{}; };
  bundle.selection_changed = [&rows_seen](MainWindowCallbacks::RowIds ids, std::uintptr_t) {
    rows_seen += static_cast<int>(ids.size());
  };
  bundle.preview_background = [](std::string, std::uint32_t, std::uintptr_t) {};
  bundle.startup_requests.push_back({MainWindowCommand::offer_bundled_color_config, {}});

  MainWindowCallbacks moved(std::move(bundle));
  EXPECT_EQ(moved.runtime, runtime);
  EXPECT_FALSE(moved.auto_refresh);
  ASSERT_TRUE(moved.selection_changed);
  moved.selection_changed({"a", "b"}, 7);
  EXPECT_EQ(rows_seen, 2);
  EXPECT_EQ(moved.startup_requests.size(), 1u);

  // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is the subject
  EXPECT_EQ(bundle.runtime, nullptr);
  EXPECT_FALSE(bundle.snapshot || bundle.selection_changed || bundle.preview_background || bundle.reserved);
  EXPECT_TRUE(bundle.startup_requests.empty());
  EXPECT_TRUE(bundle.auto_refresh);  // back to the default
  // NOLINTEND(bugprone-use-after-move)

  MainWindowCallbacks assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.runtime, runtime);
  EXPECT_EQ(moved.runtime, nullptr);  // NOLINT(bugprone-use-after-move)
  // One owner is the local pointer, the other is assigned; a reference left behind in either
  // emptied bundle would raise the count.
  EXPECT_EQ(runtime.use_count(), 2);

  assigned.runtime->dispatch({MainWindowCommand::quit, {}}, 99);
  EXPECT_EQ(runtime->last_command, MainWindowCommand::quit);
  EXPECT_EQ(runtime->last_context.native_window, 99u);
  EXPECT_EQ(runtime->last_context.toolkit, "qt");
}

PreparationRow prep(const char* id, const char* kind, const char* parent = "", bool expanded = false) {
  PreparationRow row;
  row.id = id;
  row.kind = kind;
  row.parent_id = parent;
  row.expanded = expanded;
  return row;
}

std::vector<std::string> shown_ids(const std::vector<PreparationRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(MainWindowCallbacks, VisibleRowsHideRippingRowsAndCollapsedNestFiles) {
  const std::vector<PreparationRow> rows = {
      prep("file:1", "file"),
      prep("nest:open", "nest", "", true),
      prep("nestfile:open:2", "nest_file", "nest:open"),
      prep("nest:shut", "nest", "", false),
      prep("nestfile:shut:3", "nest_file", "nest:shut"),
      prep("nestfile:gone:4", "nest_file", "nest:gone"),
      prep("nestfile:file:5", "nest_file", "file:1"),
      prep("nestfile:none:6", "nest_file", ""),
      prep("nest:ripping", "nest", "", true),
      prep("nestfile:ripping:7", "nest_file", "nest:ripping"),
      prep("file:ripping", "file"),
  };
  // With nothing ripping, a nest file shows only if its parent is in the list, is a nest and is
  // expanded. nestfile:shut:3 goes because its nest is collapsed; entries 4, 5 and 6 go because
  // the parent is absent, is a file or is empty.
  EXPECT_EQ(shown_ids(visible_preparation_rows(rows, {})),
            (std::vector<std::string>{"file:1", "nest:open", "nestfile:open:2", "nest:shut", "nest:ripping",
                                      "nestfile:ripping:7", "file:ripping"}));
  // A ripping nest takes its files with it: nestfile:ripping:7 is not in the set but goes with
  // nest:ripping. nestfile:open:2 is named itself, so it goes while nest:open stays.
  const std::set<std::string> ripping = {"nest:ripping", "file:ripping", "nestfile:open:2"};
  EXPECT_EQ(shown_ids(visible_preparation_rows(rows, ripping)),
            (std::vector<std::string>{"file:1", "nest:open", "nest:shut"}));
}

}  // namespace
