// The popup menus the runtime asks for: the preparation list's three context
// menus with their codes (also through the main-window link, as the runtime
// calls them), the tracked top-menu popup, and physical screen points mapped
// into Qt's logical coordinates.

#include "gui_qtui/main_window_harness.h"
#include "gui_qtui/popup_driver.h"

#include "gui/qtui/menus/context_menus.h"

#include <QMenu>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using gui::runtime::NestGroupEntry;
using gui::runtime::NestGroupEntryKind;

// A target menu with one entry of each kind and a second nest. Choices are reported as positions
// in this entry list with the separator counted, so Shirts is 2 and Caps is 3.
gui::runtime::NestTargetMenu two_nests() {
  gui::runtime::NestTargetMenu menu;
  menu.has_nests = true;
  menu.entries = {NestGroupEntry{NestGroupEntryKind::new_nest, "", "NEW NEST"},
                  NestGroupEntry{NestGroupEntryKind::separator, "", ""},
                  NestGroupEntry{NestGroupEntryKind::existing_nest, "1", "Shirts"},
                  NestGroupEntry{NestGroupEntryKind::existing_nest, "2", "Caps"}};
  return menu;
}

TEST(ScreenPoints, PhysicalPointsMapIntoTheLogicalCoordinatesOfTheirScreen) {
  // The rectangles are logical. Times the scale, the second screen covers native x from 2880 to
  // 4800.
  const std::vector<qtui::ScreenArea> screens = {{QRect(0, 0, 1920, 1080), 1.0}, {QRect(1920, 0, 1280, 720), 1.5}};
  // 3180 is 300 native pixels into the second screen; 300 / 1.5 = 200, and 1920 + 200 = 2120.
  EXPECT_EQ(qtui::logical_screen_point(screens, 3180, 150), QPoint(2120, 100));
  EXPECT_EQ(qtui::logical_screen_point(screens, 100, 200), QPoint(100, 200));
  // A point far from both screens comes back unchanged.
  EXPECT_EQ(qtui::logical_screen_point(screens, 10000, 10000), QPoint(10000, 10000));
  // Two pixels beyond a native edge still belong to that screen.
  EXPECT_EQ(qtui::logical_screen_point(screens, 4801, 0), QPoint(3201, 0));
}

TEST(PreparationMenus, EachMenuAnswersTheCodeOfTheChosenEntry) {
  styled_app();
  const auto english = qtui::UiLanguage::english;
  const auto targets = two_nests();
  std::optional<std::size_t> chosen;
  {
    // The driver has to exist first: the menu call returns once an entry has been chosen or the
    // menu closed.
    PopupDriver driver({"Add to new nest"});
    EXPECT_EQ(qtui::show_file_context_menu(100, 100, true, targets, chosen, english), 1000);
    ASSERT_EQ(driver.menus().size(), 1u);
    EXPECT_EQ(driver.menus()[0], QStringList({"Job Settings Override...", "Edit Size...", "-", "Add to new nest",
                                              "Add to nest", "-", "Remove files"}));
    EXPECT_EQ(chosen, std::optional<std::size_t>(0));
  }
  {
    PopupDriver driver({"Add to nest", "Caps"});
    EXPECT_EQ(qtui::show_file_context_menu(100, 100, false, targets, chosen, english), 1000);
    ASSERT_EQ(driver.menus().size(), 2u);
    // The submenu lists just the existing nests, yet the answer below counts positions in the full
    // entry list.
    EXPECT_EQ(driver.menus()[1], QStringList({"Shirts", "Caps"}));
    EXPECT_EQ(chosen, std::optional<std::size_t>(3));
  }
  {
    PopupDriver driver({"Remove files"});
    EXPECT_EQ(qtui::show_file_context_menu(100, 100, true, targets, chosen, english), 999);
    // chosen still held 3 from the block above, so this shows that the call clears it.
    EXPECT_FALSE(chosen.has_value());
  }
  {
    // Without a label to choose, the menu is dismissed and the code is 0.
    PopupDriver driver({});
    EXPECT_EQ(qtui::show_file_context_menu(100, 100, true, targets, chosen, english), 0);
  }
  {
    PopupDriver driver({"Delete file"});
    EXPECT_EQ(qtui::show_nest_file_context_menu(100, 100, english), std::make_pair(0, 2));
    EXPECT_EQ(driver.menus()[0], QStringList({"Edit Size...", "-", "Remove from Nest", "-", "Delete file"}));
  }
  {
    PopupDriver driver({"Delete Nest and Files"});
    EXPECT_EQ(qtui::show_nest_context_menu(100, 100, english), 13);
    EXPECT_EQ(driver.menus()[0],
              QStringList({"Nest Job Settings Override...", "-", "Ungroup Nest", "Delete Nest and Files"}));
  }
}

TEST(PreparationMenus, TheRuntimeReachesThemThroughTheWindowsLink) {
  WindowHarness h;
  {
    PopupDriver driver({"Remove from Nest"});
    // The action sits in the upper 32 bits of the answer; the shift leaves 1 for Remove from Nest.
    EXPECT_EQ(qtui::show_simple_context_menu(0, 50, 50, qtui::UiLanguage::english) >> 32, 1u);
  }
  {
    PopupDriver driver({"Ungroup Nest"});
    EXPECT_EQ(qtui::show_rip_output_context_menu(0, 50, 50, qtui::UiLanguage::english), 12);
  }
  {
    PopupDriver driver({"Add to nest", "Shirts"});
    std::optional<std::size_t> chosen;
    EXPECT_EQ(qtui::show_queue_context_menu(0, 50, 50, true, two_nests(), chosen, qtui::UiLanguage::english), 1000);
    EXPECT_EQ(chosen, std::optional<std::size_t>(2));
  }
}

// Collects what a popup reports. The callbacks hold a pointer to the record, so it must stay in
// place until its popup has closed.
struct PopupRecord {
  std::vector<int> commands;
  std::vector<int> values;
  std::vector<int> closed;
  qtui::TopMenuCallbacks callbacks() {
    return {[this](int v) { values.push_back(v); }, [this](int c) { commands.push_back(c); },
            [this](int m) { closed.push_back(m); }};
  }
};

// An ordinary entry, a separator, an entry that reports its value 42 through the value callback
// instead of a command, and an entry without text.
std::vector<qtui::TopMenuItem> items() {
  return {{7, false, 0, false, L"Open"}, {0, false, 0, true, L""}, {8, true, 42, false, L"Forty-two"},
          {9, false, 0, false, L""}};
}

QMenu* open_popup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

TEST(TopMenuPopup, OnePopupPerOwnerWithItsCallbacks) {
  styled_app();
  PopupRecord first;
  ASSERT_TRUE(qtui::show_top_menu_popup(1, 5, 200, 200, items(), first.callbacks()));
  ASSERT_TRUE(wait_with_events([] { return open_popup() != nullptr; }, 5s));
  QMenu* menu = open_popup();
  EXPECT_EQ(menu->actions().size(), 3);  // the entry without text is left out
  EXPECT_TRUE(qtui::is_top_menu_popup_open(1));
  // Owner 0 asks about any owner's popup.
  EXPECT_TRUE(qtui::is_top_menu_popup_open(0));
  EXPECT_FALSE(qtui::is_top_menu_popup_open(2));
  PopupRecord again;
  // The same owner and menu number leave the open popup as it is and still answer true.
  EXPECT_TRUE(qtui::show_top_menu_popup(1, 5, 200, 200, items(), again.callbacks()));
  EXPECT_EQ(open_popup(), menu) << "the open popup stays";

  PopupRecord second;
  ASSERT_TRUE(qtui::show_top_menu_popup(1, 6, 220, 220, items(), second.callbacks()));
  EXPECT_TRUE(first.closed.empty()) << "replaced without its closed callback";
  // Waits for a different pointer, since the replaced menu may still be the active popup for a
  // while.
  ASSERT_TRUE(wait_with_events([&] { return open_popup() != nullptr && open_popup() != menu; }, 5s));
  QMenu* other = open_popup();
  // The separator takes position 1, so position 2 is Forty-two.
  QTest::mouseClick(other, Qt::LeftButton, {}, other->actionGeometry(other->actions()[2]).center());
  EXPECT_EQ(second.values, std::vector<int>({42}));
  EXPECT_TRUE(second.commands.empty());
  EXPECT_EQ(second.closed, std::vector<int>({6}));
  EXPECT_FALSE(qtui::is_top_menu_popup_open(0));

  PopupRecord quiet;
  ASSERT_TRUE(qtui::show_top_menu_popup(3, 1, 200, 200, items(), quiet.callbacks()));
  qtui::close_top_menu_popup(2, true);
  EXPECT_TRUE(qtui::is_top_menu_popup_open(3)) << "another owner's close leaves it";
  // False closes the popup without its closed callback; true, as below, reports the menu number.
  qtui::close_top_menu_popup(3, false);
  EXPECT_FALSE(qtui::is_top_menu_popup_open(0));
  EXPECT_TRUE(quiet.closed.empty());
  PopupRecord told;
  ASSERT_TRUE(qtui::show_top_menu_popup(3, 2, 200, 200, items(), told.callbacks()));
  qtui::close_top_menu_popup(0, true);
  EXPECT_EQ(told.closed, std::vector<int>({2}));

  PopupRecord nothing;
  // An entry with id 0 and one without text are both dropped, which leaves nothing to show.
  EXPECT_FALSE(qtui::show_top_menu_popup(3, 4, 0, 0, {{0, false, 0, false, L"x"}, {5, false, 0, false, L""}},
                                         nothing.callbacks()));
  // 0 stands for any owner, so it can't own a popup itself.
  EXPECT_FALSE(qtui::show_top_menu_popup(0, 4, 0, 0, items(), nothing.callbacks()));
  EXPECT_TRUE(qtui::show_top_menu_popup(3, 4, 0, 0, {{0, false, 0, true, L""}}, nothing.callbacks()));
  // Closes the last popup before the records its callbacks point to go out of scope.
  qtui::close_top_menu_popup(0, false);
}

}  // namespace
}  // namespace qor::test
