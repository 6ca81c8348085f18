/*
 * Paints a demonstration raster, wraps it into a preview sheet and joins that with fixed
 * preparation rows, a queue row and log text into one main-window snapshot. The smoke probe then
 * builds a real window from such a snapshot, shows it, reads its parts and closes it. No state is
 * kept between calls, so each snapshot gets a newly painted raster. The probe needs a QApplication
 * and returns a failing report without one, before any widget is made.
 */
#include "apps/gui/probes/sample_runtime.h"

#include "gui/qtui/main_window/main_window.h"
#include "gui/text/ui_text.h"

#include "gui/common/application_style.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

#include <memory>
#include <vector>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

// Opaque #RRGGBB as the buffer's word: bytes blue, green, red, 255 in memory.
constexpr std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

// Bounds are half-open: x0 and y0 are painted, x1 and y1 are not, so {70, 280, 44, 194} covers 210
// by 150 pixels.
struct SampleRectangle {
  int x0, x1, y0, y1;
  std::uint32_t rgb;
};

// The fill loop does no clipping, so an entry must stay inside the 920 x 280 raster; the furthest
// edges here are x1 = 820 and y1 = 218.
constexpr SampleRectangle kSampleRectangles[] = {
    {70, 280, 44, 194, 0x0A7FD7},
    {330, 510, 52, 172, 0xD64238},
    {560, 820, 40, 200, 0x1F3448},
    {70, 820, 210, 218, 0x6EB7FF},
};

std::vector<std::uint32_t> sample_raster_pixels() {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kSampleRasterWidth) * kSampleRasterHeight);
  for (int y = 0; y < kSampleRasterHeight; ++y) {
    for (int x = 0; x < kSampleRasterWidth; ++x) {
      // Integer division groups the pixels into 14 x 14 cells whose parity picks the shade: (15,
      // 20) gives 1 + 1 = 2 and the darker tone, (15, 5) gives 1 + 0 = 1 and the lighter one.
      const bool even = (x / 14 + y / 14) % 2 == 0;
      pixels[static_cast<std::size_t>(x) + static_cast<std::size_t>(kSampleRasterWidth) * y] =
          opaque(even ? 0xD6DEE6 : 0xEDF2F6);
    }
  }
  for (const SampleRectangle& r : kSampleRectangles) {
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        pixels[static_cast<std::size_t>(x) + static_cast<std::size_t>(kSampleRasterWidth) * y] = opaque(r.rgb);
      }
    }
  }
  return pixels;
}

qtui::PreviewSheet sample_preview_sheet() {
  qtui::PreviewSheet sheet;
  sheet.id = "preview-sheet";
  sheet.title = "Preview sheet";
  sheet.content_signature = 0;
  // 920 px over 23 in and 280 px over 7 in both come to 40 pixels per inch; change these sizes
  // together with the raster constants, or the two proportions drift apart.
  sheet.width_in = 23.0;
  sheet.height_in = 7.0;
  sheet.raster_authoritative = true;
  sheet.raster_width_px = kSampleRasterWidth;
  sheet.raster_height_px = kSampleRasterHeight;
  sheet.raster_image.width = kSampleRasterWidth;
  sheet.raster_image.height = kSampleRasterHeight;
  // Counted in bytes, not pixels: 920 * 4 = 3680, with no padding because sample_raster_pixels()
  // packs its rows end to end.
  sheet.raster_image.stride = kSampleRasterWidth * 4;
  sheet.raster_image.format = "ui-preview-bgra";
  sheet.raster_image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(sample_raster_pixels());
  sheet.source_crop_x_norm = 0.0;
  sheet.source_crop_y_norm = 0.0;
  sheet.source_crop_w_norm = 1.0;
  sheet.source_crop_h_norm = 1.0;
  sheet.draw_item_frames = true;
  qtui::PreviewSheetItem item;
  item.id = "preview-item";
  item.title = "Artwork preview";
  item.image_path = ":/zelvo/ZV-small.png";
  item.x_in = 1.0;
  item.y_in = 1.0;
  item.width_in = 6.0;
  item.height_in = 4.0;
  item.rotated = false;
  item.page_count = 1;
  sheet.items.push_back(std::move(item));
  return sheet;
}

}  // namespace

// Arguments are told apart by position alone, so swapped strings or swapped trailing bools still
// compile. Some land in fields of another name: count_text in copies_text, dpi_colour in dpi_tag,
// does_not_fit in oversize.
qtui::PreparationRow make_sample_preparation_row(const std::string& id, const std::string& parent_id,
                                                 const std::string& kind, const std::string& title,
                                                 const std::string& subtitle, const std::string& count_text,
                                                 const std::string& size_text, const std::string& dpi_text,
                                                 const std::string& dpi_colour, std::int32_t quantity,
                                                 bool crop_margin, bool alpha, bool warning, bool does_not_fit) {
  qtui::PreparationRow row;
  row.id = id;
  row.parent_id = parent_id;
  row.kind = kind;
  row.title = title;
  row.subtitle = subtitle;
  row.copies_text = count_text;
  row.size_text = size_text;
  row.dpi_text = dpi_text;
  row.dpi_tag = dpi_colour;
  row.quantity = quantity;
  row.crop_margin_detected = crop_margin;
  row.has_alpha = alpha;
  row.warning = warning;
  row.oversize = does_not_fit;
  return row;
}

qtui::MainWindowSnapshot make_sample_runtime() {
  qtui::MainWindowSnapshot snapshot;
  // The second row hangs under the first through parent_id "nests", the same id that is selected
  // below. Display texts are not derived from the numbers: "2 copies" and quantity 2 have to be
  // changed together.
  snapshot.preparation_rows = {
      make_sample_preparation_row("nests", "", "nest", "Nests", "Prepared layouts stay here until RIP starts",
                                  "12 files / 2 sheets", "23.0 x 41.2 in", "", "", 0, false, false, false, true),
      make_sample_preparation_row("nestfile:nests:nested-file", "nests", "nest_file", "Nested artwork",
                                  "Item inside the expanded nest", "2 copies", "2.7 x 3.7 in", "300+", "green", 2,
                                  false, false, false, true),
      make_sample_preparation_row("files", "", "file", "Files", "Imported artwork stays here until RIP starts",
                                  "3 copies", "5.1 x 3.9 in", "300+", "green", 3, true, false, false, false),
      make_sample_preparation_row("handoff", "", "file", "Queue handoff", "Selected item moves right when RIP starts",
                                  "1 copy", "4.0 x 4.0 in", "180 dpi", "yellow", 1, false, true, true, false),
  };
  snapshot.selected_preparation_ids = {"nests"};
  qtui::QueueRow queue;
  queue.id = "preview";
  queue.title = "Queue handoff preview";
  queue.status = "Waiting";
  queue.detail = "Prepared item will move here when RIP starts";
  queue.progress_percent = 0;
  snapshot.queue_rows = {queue};
  snapshot.preview_sheets.push_back(sample_preview_sheet());
  snapshot.preview_title.clear();
  snapshot.log_text = "ZELVO Qt main shell preview started.\nBottom log height is controlled by the vertical splitter.\n" +
                      qtui::ui_text(qtui::UiTextId::QtModelRightPaneReserved, qtui::UiLanguage::english);
  return snapshot;
}

std::string probe_qt_runtime_smoke() {
  json report = {{"ok", false}};
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return report.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  bool ok = false;
  {
    // The inner block ends the window's life before the report is serialised, so its destructor
    // has run by the time the function returns.
    qtui::QtMainWindowPreview window(make_sample_runtime(), qtui::MainWindowCallbacks{});
    window.ensure_initial_geometry();
    window.show();
    QCoreApplication::processEvents();

    const bool screen = QGuiApplication::primaryScreen() != nullptr;
    const bool visible = window.isVisible();
    // A part the window does not have reads as 0 here, and as false for the log view, so it fails
    // the verdict below instead of being dereferenced.
    const int horizontal = window.content_splitter() != nullptr ? window.content_splitter()->count() : 0;
    const int vertical = window.main_splitter() != nullptr ? window.main_splitter()->count() : 0;
    const int prep_items = window.preparation_list() != nullptr ? window.preparation_list()->count() : 0;
    const bool log_read_only = window.log_view() != nullptr && window.log_view()->isReadOnly();
    // findChild, not statusBar(): that one would make a bar where none is.
    const auto* status_bar = window.findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    const bool status_bar_visible = status_bar != nullptr && !status_bar->isHidden();
    const bool accepts_drops = window.acceptDrops();
    report["qpa_platform"] = QGuiApplication::platformName().toStdString();
    report["primary_screen_available"] = screen;
    report["window_visible"] = visible;
    report["window_title"] = window.windowTitle().toStdString();
    report["horizontal_splitter_widgets"] = horizontal;
    report["vertical_splitter_widgets"] = vertical;
    report["prep_items"] = prep_items;
    report["log_read_only"] = log_read_only;
    report["status_bar_visible"] = status_bar_visible;
    report["accepts_drops"] = accepts_drops;

    window.close();
    QCoreApplication::processEvents();
    // close() can be refused by the window's close event, in which case the window stays visible;
    // hence visibility is read again after the events have run.
    const bool closed = !window.isVisible();
    report["window_closed"] = closed;
    // The splitter counts must match exactly, while one listed preparation item is enough.
    // Platform name and window title are reported but do not affect the result.
    ok = screen && visible && closed && horizontal == 3 && vertical == 2 && prep_items >= 1 && log_read_only &&
         status_bar_visible && accepts_drops;
    report["ok"] = ok;
    report["generated_at_utc"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    report["details"] =
        ok ? "Qt runtime smoke created and closed the main shell" : "Qt runtime smoke could not validate the main shell";
  }
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::app_gui
