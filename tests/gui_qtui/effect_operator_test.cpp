// The preview effects used as an operator uses them: the real window over the
// real runtime with one design on a flat background. The row is selected,
// background removal switched on and tuned in its panel, a colour picked from
// the preview with the eyedropper, a keep stroke painted, a halftone pattern
// and a knockout colour chosen; after each step the runtime's effect state of
// the row and the preview's pixels are checked. Screenshots of the window
// with the background and the halftone panel open are kept in the test's folder.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui_qtui/main_window_harness.h"

#include "gui/qtui/effects/effect_menus.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/uninstalled_seam.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "support/qt/screenshot.h"
#include "support/temp_dir.h"
#include "gui_qtui/effect_panel_probe.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStatusBar>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// Where the design's colours are: a light grey frame around a blue field
// with a red disc in the middle.
constexpr QRgb kDesignFrame = 0xFFEBEBEB;
constexpr QRgb kField = 0xFF1E5AC8;
constexpr QRgb kDisc = 0xFFFF0000;

void write_effect_design(const std::filesystem::path& path) {
  QImage image(300, 200, QImage::Format_ARGB32);
  image.fill(kDesignFrame);
  QPainter painter(&image);
  painter.fillRect(QRect(24, 24, 252, 152), QColor(kField));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(kDisc));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(150, 100), 45, 45);
  painter.end();
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

QImage grab_canvas(qtui::QtMainWindowPreview& w) {
  return w.preview_canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels differ between two grabs of the same size.
int changed_pixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) n += ra[x] != rb[x] ? 1 : 0;
  }
  return n;
}

// Waits until the preview shows at least `min_changed` pixels other than `before`.
bool preview_changes(qtui::QtMainWindowPreview& w, const QImage& before, int min_changed = 500) {
  return wait_with_events([&] { return changed_pixels(grab_canvas(w), before) >= min_changed; }, 60s);
}

// Waits until several grabs of the preview in a row are the same (and, with
// `away_from`, differ from it): the preview has settled after an edit.
bool preview_settles(qtui::QtMainWindowPreview& w, const QImage* away_from = nullptr) {
  QImage last = grab_canvas(w);
  int same = 0;
  return wait_with_events(
      [&] {
        const QImage now = grab_canvas(w);
        const bool moved = away_from == nullptr || changed_pixels(now, *away_from) >= 500;
        same = now == last && moved ? same + 1 : 0;
        last = now;
        return same >= 8;
      },
      60s);
}

// The window with its open pop-up painted where it shows, saved as PNG; the
// pixels under the pop-up must differ from the window's own there.
void save_window_with_popup(qtui::QtMainWindowPreview& w, QWidget* popup, const std::string& name) {
  const QImage plain = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QImage image = plain;
  if (popup != nullptr) {
    const QRect at(popup->mapToGlobal(QPoint(0, 0)) - w.mapToGlobal(QPoint(0, 0)), popup->size());
    QPainter painter(&image);
    painter.drawPixmap(at.topLeft(), popup->grab());
    painter.end();
    EXPECT_GT(changed_pixels(image.copy(at), plain.copy(at)), at.width() * at.height() / 4)
        << name << ": the pop-up is not in the screenshot";
  }
  const auto folder = private_temp_root() / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG")) << name;
}

// Opens the panel of the arrow over the active window. An offscreen
// activation change closes pop-ups as a desktop's focus change does, so the
// window is made active first.
QMenu* open_panel(QToolButton* arrow) {
  QWidget* window = arrow->window();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) return nullptr;
  QTest::mouseClick(arrow, Qt::LeftButton);
  QMenu* menu = nullptr;
  wait_with_events([&] { return (menu = open_effect_menu(arrow)) != nullptr; }, 5s);
  return menu;
}

// Where the design shows on the canvas (the single item of the one sheet).
QRectF design_rect(qtui::QtMainWindowPreview& w) {
  qtui::PreviewCanvas* canvas = w.preview_canvas();
  const auto grid = canvas->sheet_grid();
  if (grid.cells.empty()) return {};
  const auto& sheet = canvas->sheets().at(grid.cells.at(0).index);
  QRectF rect = grid.cells.at(0).rect;
  if (!sheet.items.empty()) rect = qtui::item_layout_rect(grid.cells.at(0), sheet.items.front());
  return canvas->view_transform().map(rect);
}

// The canvas point over a fraction of the design.
QPoint design_point(qtui::QtMainWindowPreview& w, double fx, double fy) {
  const QRectF rect = design_rect(w);
  return QPointF(rect.left() + rect.width() * fx, rect.top() + rect.height() * fy).toPoint();
}

void mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST(EffectOperator, TunesThePreviewEffectsOfARowThroughTheRealWindow) {
  styled_app();
  const auto config = make_temp_dir("effect_operator_config");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", config.string());
  env.set("ZELVO_CACHE_HOME", (config / "cache").string());
  const auto designs = make_temp_dir("effect designs");
  const auto design = designs / "badge.png";
  write_effect_design(design);

  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  qtui::QtMainWindowPreview w(initial, std::move(callbacks));
  w.resize(1400, 900);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  import_paths(*service, {design.string()}, {});

  // Select the row by clicking its card.
  QListWidget* list = w.preparation_list();
  std::string row_id;
  ASSERT_TRUE(wait_with_events([&] {
    for (int i = 0; i < list->count(); ++i) {
      QWidget* card = list->itemWidget(list->item(i));
      if (card != nullptr && card->property("rowKind").toString() == "file") {
        row_id = card->property("rowId").toString().toStdString();
        return true;
      }
    }
    return false;
  }));
  {
    QListWidgetItem* item = nullptr;
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toString().toStdString() == row_id) item = list->item(i);
    }
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
  }
  QToolButton* bg_button = w.overlay_buttons().at(2);
  ASSERT_TRUE(wait_with_events([&] { return w.effect_targets().background == row_id && bg_button->isVisible(); }, 30s))
      << "the preview offers no background removal for " << row_id;
  ASSERT_TRUE(wait_with_events([&] { return !w.preview_canvas()->sheets().empty(); }, 30s));
  // The design is small beside the sheet width the canvas fits: zoom in until
  // it fills most of the canvas, as an operator would to work on it.
  for (int i = 0; i < 20 && design_rect(w).width() < w.preview_canvas()->width() * 0.7; ++i) {
    w.preview_canvas()->zoom_in();
  }
  ASSERT_TRUE(preview_settles(w));
  const QImage original = grab_canvas(w);
  QImage before = original;
  const auto state = [&] { return row_preview_effect_settings(*service, row_id); };

  // Background removal on.
  QTest::mouseClick(bg_button, Qt::LeftButton);
  EXPECT_TRUE(state().background_removal_enabled);
  EXPECT_EQ(service->row_stores().background_removal_rows().count(row_id), 1u);
  ASSERT_TRUE(preview_changes(w, before)) << "background removal left the preview as it was";

  // Its panel: Logo / Flat Background.
  QPointer<QMenu> menu = open_panel(w.background_settings_arrow());
  ASSERT_FALSE(menu.isNull());
  QWidget* panel = menu->findChild<QWidget*>("previewEffectMenuPanel");
  auto* mode = form_field<QComboBox>(panel, "Mode:");
  ASSERT_NE(mode, nullptr);
  before = grab_canvas(w);
  mode->setCurrentIndex(mode->findText("Logo / Flat Background"));
  EXPECT_EQ(state().background_removal.mode, BackgroundRemovalMode::flat_background);
  EXPECT_EQ(w.effect_state().background_mode, "flat_background");
  ASSERT_TRUE(preview_settles(w, &original)) << "the preview of the flat background mode never came";
  QPointer<QMenu> shown = menu;
  if (shown.isNull() || !shown->isVisible()) shown = open_panel(w.background_settings_arrow());
  ASSERT_FALSE(shown.isNull());
  save_window_with_popup(w, shown, "effect_background_panel");
  menu = shown;
  panel = menu->findChild<QWidget*>("previewEffectMenuPanel");

  // The frame colour went with the flat background; the blue field stays. The
  // operator picks the field's colour from the preview with the eyedropper.
  QToolButton* dropper = nullptr;
  for (auto* b : panel->findChildren<QToolButton*>()) {
    if (b->toolTip() == "Pick color from preview") dropper = b;
  }
  ASSERT_NE(dropper, nullptr);
  QTest::mouseClick(dropper, Qt::LeftButton);
  ASSERT_TRUE(w.preview_canvas()->eyedropper_armed());
  before = grab_canvas(w);
  const QPoint field_point = design_point(w, 0.2, 0.5);
  QTest::mouseClick(w.preview_canvas(), Qt::LeftButton, {}, field_point);
  ASSERT_TRUE(wait_with_events([&] { return state().background_removal.mode == BackgroundRemovalMode::manual_color; }, 10s))
      << w.statusBar()->currentMessage().toStdString();
  const auto picked = state().background_removal.manual_color;
  EXPECT_NEAR(picked[0], qRed(kField), 3);
  EXPECT_NEAR(picked[1], qGreen(kField), 3);
  EXPECT_NEAR(picked[2], qBlue(kField), 3);
  EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Background color picked #"))
      << w.statusBar()->currentMessage().toStdString();
  ASSERT_TRUE(preview_changes(w, before)) << "removing the picked colour left the preview as it was";

  // A keep stroke over the removed field brings it back.
  menu = open_panel(w.background_settings_arrow());
  ASSERT_FALSE(menu.isNull());
  QToolButton* keep = nullptr;
  for (auto* b : menu->findChildren<QToolButton*>()) {
    if (b->text() == "Keep brush") keep = b;
  }
  ASSERT_NE(keep, nullptr);
  QTest::mouseClick(keep, Qt::LeftButton);
  ASSERT_EQ(w.preview_canvas()->brush_mode(), "keep");
  // The effect's own image of the item comes with the preview the picked
  // colour started, which may land after the canvas first changed.
  ASSERT_TRUE(wait_with_events(
      [&] {
        const auto& shown = w.preview_canvas()->sheets();
        return shown.size() == 1 && shown[0].items.size() == 1 &&
               qtui::preview_image_is_valid(shown[0].items[0].reserved_image_b);
      },
      10s))
      << "no effect image on the item";
  {
    // The single item carries the design as imported and as the effect shows
    // it, both of the thumbnail's size: the brush paints from them.
    const auto& sheets = w.preview_canvas()->sheets();
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].items.size(), 1u);
    const qtui::PreviewSheetItem& item = sheets[0].items[0];
    ASSERT_TRUE(qtui::preview_image_is_valid(item.reserved_image_a)) << "no unprocessed image on the item";
    ASSERT_TRUE(qtui::preview_image_is_valid(item.reserved_image_b)) << "no effect image on the item";
    EXPECT_EQ(item.reserved_image_a.width, item.thumbnail_image.width);
    EXPECT_EQ(item.reserved_image_a.height, item.thumbnail_image.height);
    const QImage unprocessed = qtui::preview_image_view(item.reserved_image_a);
    const QImage effect = qtui::preview_image_view(item.reserved_image_b);
    const QPoint field(unprocessed.width() * 12 / 100, unprocessed.height() / 2);
    EXPECT_NEAR(unprocessed.pixelColor(field).blue(), qBlue(kField), 8);
    EXPECT_NEAR(unprocessed.pixelColor(field).red(), qRed(kField), 8);
    EXPECT_EQ(unprocessed.pixelColor(field).alpha(), 255);
    EXPECT_LT(effect.pixelColor(field).alpha(), 32) << "the picked field is not removed in the effect image";
  }
  const std::uint64_t revision = state().hint_revision;
  before = grab_canvas(w);
  qtui::PreviewCanvas* canvas = w.preview_canvas();
  const QPoint from = design_point(w, 0.12, 0.3);
  const QPoint to = design_point(w, 0.12, 0.7);
  const QPoint middle = (from + to) / 2;
  {
    // Removed, the field shows the preview background (the checkerboard).
    const QColor shown = before.pixelColor(middle);
    EXPECT_GT(std::max({std::abs(shown.red() - qRed(kField)), std::abs(shown.green() - qGreen(kField)),
                        std::abs(shown.blue() - qBlue(kField))}),
              40)
        << "the field shows before the stroke";
  }
  mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
  for (int i = 1; i <= 10; ++i) mouse(canvas, QEvent::MouseMove, from + (to - from) * i / 10, Qt::LeftButton);
  {
    // While the stroke is held, the keep brush shows the design's own field
    // under its translucent mark, not the mark over the removed background.
    const QColor under = grab_canvas(w).pixelColor(middle);
    const QColor mark = canvas->brush_color();
    const double a = mark.alphaF();
    const auto over_field = [&](int field, int tint) { return field * (1.0 - a) + tint * a; };
    EXPECT_NEAR(under.red(), over_field(qRed(kField), mark.red()), 12) << under.name().toStdString();
    EXPECT_NEAR(under.green(), over_field(qGreen(kField), mark.green()), 12) << under.name().toStdString();
    EXPECT_NEAR(under.blue(), over_field(qBlue(kField), mark.blue()), 12) << under.name().toStdString();
  }
  mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton);
  ASSERT_TRUE(wait_with_events([&] { return state().hint_revision > revision; }, 10s)) << "no hint reached the runtime";
  EXPECT_FALSE(state().background_removal.hint_mask.empty());
  ASSERT_TRUE(preview_changes(w, before, 100)) << "the keep stroke left the preview as it was";

  // Halftone on, then "lines" with cell 12 in its panel.
  QToolButton* halftone = w.overlay_buttons().at(6);
  ASSERT_TRUE(halftone->isVisible());
  before = grab_canvas(w);
  QTest::mouseClick(halftone, Qt::LeftButton);
  EXPECT_TRUE(state().image_processing.halftone_enabled);
  EXPECT_EQ(w.preview_canvas()->brush_mode(), "off") << "a halftone edit switches the brush off";
  ASSERT_TRUE(preview_changes(w, before));
  menu = open_panel(w.halftone_settings_arrow());
  ASSERT_FALSE(menu.isNull());
  QToolButton* lines = nullptr;
  for (auto* b : menu->findChildren<QToolButton*>("previewPatternButton")) {
    if (b->property("patternKey").toString() == "lines") lines = b;
  }
  ASSERT_NE(lines, nullptr);
  before = grab_canvas(w);
  QTest::mouseClick(lines, Qt::LeftButton);
  auto* cell = form_field<QDoubleSpinBox>(menu, "Cell:");
  ASSERT_NE(cell, nullptr);
  cell->setValue(12);
  EXPECT_EQ(w.effect_state().halftone_pattern, "lines");
  EXPECT_EQ(state().image_processing.halftone_cell_px, 12.0f);
  EXPECT_EQ(w.effect_state().halftone_cell_px, 12.0f);
  ASSERT_TRUE(preview_changes(w, before));
  ASSERT_TRUE(preview_settles(w, &original));
  shown = menu;
  if (shown.isNull() || !shown->isVisible()) shown = open_panel(w.halftone_settings_arrow());
  ASSERT_FALSE(shown.isNull());
  save_window_with_popup(w, shown, "effect_halftone_panel");
  shown->close();

  // Knockout on with the red swatch: the disc goes.
  QToolButton* knockout = w.overlay_buttons().at(4);
  QTest::mouseClick(knockout, Qt::LeftButton);
  EXPECT_TRUE(state().image_processing.color_knockout_enabled);
  menu = open_panel(w.knockout_settings_arrow());
  ASSERT_FALSE(menu.isNull());
  QToolButton* red = nullptr;
  for (auto* b : menu->findChildren<QToolButton*>("previewPatternButton")) {
    if (b->property("knockoutColorRgb").toUInt() == 0xFF0000u) red = b;
  }
  ASSERT_NE(red, nullptr);
  before = grab_canvas(w);
  QTest::mouseClick(red, Qt::LeftButton);
  EXPECT_EQ(state().image_processing.knockout_color_rgb, 0xFF0000u);
  EXPECT_EQ(w.effect_state().knockout_color_rgb, 0xFF0000u);
  ASSERT_TRUE(preview_changes(w, before));
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  ASSERT_TRUE(preview_settles(w));
  save_window_with_popup(w, nullptr, "effect_after_knockout");
  w.close();
  // Every preview on the way was built by the workspace itself.
  for (const std::string& name : gui::runtime::not_installed_operations()) {
    EXPECT_EQ(name.find("preview"), std::string::npos) << name << " was not installed";
  }
}

}  // namespace
}  // namespace qor::test
