// The top-menu ownership probe over the real popup machinery and over one
// that leaves its popup open after the action.
#include "apps/gui/probes/top_menu_probe.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <memory>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

TEST(TopMenuProbe, TheRealPopupsDispatchOnceEachAndCloseAfterTheirAction) {
  const json report = json::parse(ProbeQtTopMenuOwnershipJson());
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["details"], "Qt top menu popup uses QMenu ownership and dispatches actions");
  // The untyped entry reached only the command-id callback, the typed one only the command callback.
  EXPECT_EQ(report["command_count"], 1);
  EXPECT_EQ(report["last_command"], 19793);
  EXPECT_EQ(report["typed_command_count"], 1);
  EXPECT_EQ(report["typed_last_command"], "about");
  EXPECT_EQ(report["open_after_show"], true);
  EXPECT_EQ(report["open_after_trigger"], false);
  EXPECT_EQ(report["open_after_typed_trigger"], false);
  EXPECT_GE(report["close_notification_count"].get<int>(), 1);
  EXPECT_EQ(report["last_closed_menu_index"], 2);
  EXPECT_FALSE(qtui::is_top_menu_popup_open(0));
}

// A popup that calls back but stays open: the fault the ownership rules exist for.
class StickyPopups {
 public:
  TopMenuPopupOps ops() {
    return {[this](std::uintptr_t, int, int, int, const std::vector<qtui::TopMenuItem>& items,
                   qtui::TopMenuCallbacks callbacks) {
              menu_ = std::make_unique<QMenu>();
              for (const auto& item : items) {
                QAction* action = menu_->addAction(QString::fromStdWString(item.text));
                QObject::connect(action, &QAction::triggered, [item, callbacks] {
                  if (item.has_value) {
                    callbacks.on_value(item.value);
                  } else {
                    callbacks.on_command(item.command_id);
                  }
                });
              }
              menu_->popup({0, 0});
              return true;
            },
            [this](std::uintptr_t) { return menu_ && menu_->isVisible(); },
            [](std::uintptr_t, bool) {},  // the close request is lost as well
            [this](std::uintptr_t) { return menu_.get(); }};
  }

 private:
  std::unique_ptr<QMenu> menu_;
};

TEST(TopMenuProbe, APopupLeftOpenAfterItsActionFailsTheVerdict) {
  StickyPopups sticky;
  const json report = json::parse(ProbeQtTopMenuOwnershipJson(sticky.ops()));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["details"], "Qt top menu popup ownership/action probe failed");
  // Every step still ran and shows what happened.
  EXPECT_EQ(report["command_count"], 1);
  EXPECT_EQ(report["typed_command_count"], 1);
  EXPECT_EQ(report["open_after_typed_trigger"], true);
  EXPECT_EQ(report["close_notification_count"], 0);
}

}  // namespace
}  // namespace qor::app_gui
