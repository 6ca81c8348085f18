// The probes' dialog measurements: which sizes count as following the layout
// and able to grow, and the timed wait on a dialog's own event loop.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/linearization/dialog_geometry_probe.h"
#include "gui/qtui/linearization/draft_graph_widget.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace qor::test {
namespace {

// A dialog with a layout, fitted to it and resizable with a size grip.
std::unique_ptr<QDialog> laid_out_dialog() {
  auto dialog = std::make_unique<QDialog>();
  qtui::prepare_resizable_dialog_window(dialog.get());
  auto* layout = new QVBoxLayout(dialog.get());
  auto* label = new QLabel("A label with some text in it");
  label->setMinimumSize(300, 120);
  layout->addWidget(label);
  qtui::fit_dialog_to_size_hint(dialog.get());
  return dialog;
}

// Holds back every queued call, so the zero timer never measures it.
class StubbornDialog : public QDialog {
 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::MetaCall) return true;
    return QDialog::event(event);
  }
};

TEST(DialogSizePolicy, EachCheckOnItsOwn) {
  struct Case {
    const char* name;
    std::function<void(QDialog&)> change;
    const char* failing;  // the one check that fails, or null
  } cases[] = {
      {"fitted", [](QDialog&) {}, nullptr},
      {"fixed", [](QDialog& d) { d.setFixedSize(d.size()); }, "maximum_not_locked_to_current_size"},
      {"no grip", [](QDialog& d) { d.setSizeGripEnabled(false); }, "size_grip_enabled"},
      {"minimum below hint", [](QDialog& d) { d.setMinimumSize(10, 10); }, "minimum_size_valid"},
  };
  for (const Case& c : cases) {
    auto dialog = laid_out_dialog();
    c.change(*dialog);
    const nlohmann::json j = qtui::dialog_size_policy_json(*dialog, c.name);
    EXPECT_EQ(j["name"], c.name);
    for (const char* key : {"layout_size_hint_valid", "minimum_size_valid", "maximum_not_locked_to_current_size",
                            "size_grip_enabled"}) {
      const bool expected = c.failing == nullptr || std::string(c.failing) != key;
      EXPECT_EQ(j[key].get<bool>(), expected) << c.name << " " << key;
    }
    EXPECT_EQ(j["ok"].get<bool>(), c.failing == nullptr) << c.name;
    EXPECT_EQ(j["current_size"]["width"].get<int>(), dialog->width());
    EXPECT_EQ(j["minimum_size"]["height"].get<int>(), dialog->minimumHeight());
    EXPECT_EQ(j["size_hint"]["width"].get<int>(), dialog->sizeHint().width());
    EXPECT_EQ(j["maximum_size"]["width"].get<int>(), dialog->maximumWidth());
  }
}

TEST(DialogSizePolicy, TheDraftDialogAndItsZoomFollowTheirLayouts) {
  RipSettings settings;
  qtui::DraftLinearizationDialog dialog(settings, qtui::UiLanguage::english, std::nullopt);
  const nlohmann::json measured = qtui::dialog_wait_json(dialog, "draft_linearization");
  EXPECT_TRUE(measured["ok"].get<bool>()) << measured.dump();
  EXPECT_FALSE(measured["timed_out"].get<bool>());
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  DraftLinearizationData data;
  qtui::DraftGraphZoomDialog zoom(&data, DraftLinearizationGraphKind::after_draft, qtui::UiLanguage::english);
  EXPECT_TRUE(qtui::dialog_size_policy_json(zoom, "draft_zoom")["ok"].get<bool>());
  EXPECT_EQ(zoom.windowTitle(), "Draft Linearization - After Draft Limit/Gamma");
}

TEST(DialogWait, ADialogThatNeverGetsMeasuredTimesOut) {
  StubbornDialog dialog;
  qtui::prepare_resizable_dialog_window(&dialog);
  const nlohmann::json j = qtui::dialog_wait_json(dialog, "stubborn", std::chrono::milliseconds(300));
  EXPECT_EQ(j, nlohmann::json({{"name", "stubborn"}, {"ok", false}, {"timed_out", true}}));
  EXPECT_FALSE(dialog.isVisible());

  // The guard of a prompt measurement is still pending afterwards; when it
  // fires it must leave the dialog (and this frame's former state) alone.
  auto dialog2 = laid_out_dialog();
  const nlohmann::json fast = qtui::dialog_wait_json(*dialog2, "fast", std::chrono::milliseconds(50));
  EXPECT_TRUE(fast["ok"].get<bool>());
  dialog2->show();
  bool later = false;  // a timer due after the guard
  QTimer::singleShot(100, [&] { later = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 5000));
  EXPECT_TRUE(dialog2->isVisible());
}

}  // namespace
}  // namespace qor::test
