#pragma once

// The RIP output list of the main window's right-hand pane: one item per
// queued or running RIP job and per finished output (a nest's outputs as a
// group row with one child row per sheet). The items carry their row in data
// roles that the selection and action code reads back; each item shows a row
// widget with a toggle marker and three columns whose widths the header
// label above the list lets the operator drag.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/text/ui_language.h"

#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace qor::qtui {

// Item data of a RIP output item.
enum RipOutputRole : int {
  kRipRoleId = 256,
  kRipRoleTitle = 257,
  kRipRoleReady = 258,
  kRipRoleReadyForSave = 259,
  kRipRoleKind = 260,
  kRipRoleParent = 261,
  kRipRoleChildCount = 262,
  kRipRoleExpanded = 263,
  kRipRoleOrderKey = 264,
  kRipRoleActive = 265,
  kRipRoleStatus = 266,
};

// Column width ranges shared by the header and the rows.
inline constexpr int kDetailColumnMin = 136;
inline constexpr int kDetailColumnMax = 320;
inline constexpr int kStatusColumnMin = 84;
inline constexpr int kStatusColumnMax = 180;

class RipOutputListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;
  ~RipOutputListWidget() override;
};

// The summary line over the list; it also draws the column borders, which
// the operator drags to resize the detail and status columns.
class RipOutputColumnHeaderLabel : public QLabel {
 public:
  using ResizeCallback = std::function<void(int detail_width, int status_width)>;

  explicit RipOutputColumnHeaderLabel(QWidget* parent = nullptr);
  ~RipOutputColumnHeaderLabel() override;

  // The operator's widths.
  int detail_width() const { return detail_width_; }
  int status_width() const { return status_width_; }
  // The widths the columns are drawn at: the borders sit there.
  int shown_detail_width() const { return shown_detail_; }
  int shown_status_width() const { return shown_status_; }
  // The operator's widths, clamped to the ranges above; also drawn until the
  // rows report their own. Repaints.
  void set_column_widths(int detail_width, int status_width);
  // The widths the rows gave their columns: wider where a text needs it,
  // narrower where the pane is short. Repaints.
  void set_shown_column_widths(int detail_width, int status_width);
  void set_resize_callback(ResizeCallback callback) { resize_callback_ = std::move(callback); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int detail_width_ = 152;
  int status_width_ = 96;
  int shown_detail_ = 152;
  int shown_status_ = 96;
  int dragged_border_ = 0;
  int drag_start_x_ = 0;
  int drag_start_detail_ = 152;
  int drag_start_status_ = 96;
  ResizeCallback resize_callback_;
};

// A plus (collapsed) or minus (expanded) for group rows; nothing otherwise.
class RipOutputToggleMarkerWidget : public QWidget {
 public:
  RipOutputToggleMarkerWidget(bool is_group, bool expanded, QWidget* parent = nullptr);
  ~RipOutputToggleMarkerWidget() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool is_group_ = false;
  bool expanded_ = false;
};

class RipOutputChildIndentWidget : public QWidget {
 public:
  using QWidget::QWidget;
  ~RipOutputChildIndentWidget() override;
};

// The status column's text: "Failed", "Sent", "Running 40%", ... with the
// check mark kept.
QString rip_output_state_text(const QueueRow& row, UiLanguage language = UiLanguage::english);
// The item's foreground.
QColor rip_output_state_colour(const QueueRow& row);
// The row widget's label colour (no "partial" case of its own).
QColor rip_output_label_colour(const QueueRow& row);
// 1 over the detail column's border, 2 over the status column's, else 0
// (the borders as drawn).
int rip_output_header_hit_test(const RipOutputColumnHeaderLabel& header, int x);

// First column: the title (the detail when it is empty); a child row shows
// "Sheet <n>" from the digits after the last word "sheet".
QString rip_output_title_text(const QueueRow& row, UiLanguage language = UiLanguage::english);
// Second column: the detail (empty without a title); a group row shows only
// what follows the first " | ".
QString rip_output_detail_text(const QueueRow& row);

// The outputs the rows stand for: child rows count nothing, a group its child
// count (at least 1), any other row 1.
long long rip_output_logical_count(const std::vector<QueueRow>& rows);

// The widths of a row's three columns, shared by every row so that they line
// up under the header. `room` is what the row has for them; the needs are the
// widest texts of each column and the preferences the operator's widths.
// Nothing is cut while the needs fit: the title takes what is left, and the
// preferred widths give way before any text does. Short of room, the status
// keeps its text first (all but 40 pixels of title), the title its first
// 110 pixels, then the detail what it needs; the title takes the rest.
struct RipOutputColumns {
  int title = 0;
  int detail = 0;
  int status = 0;
};
RipOutputColumns rip_output_column_widths(int room, int title_need, int detail_need, int status_need,
                                          int detail_preferred, int status_preferred);
// The row's width less its margins, its marker and the gaps between columns.
inline constexpr int kRipOutputRowChrome = 2 + 10 + 3 * 8 + 16;
// A sheet row's indent is wider than a marker: its title column is narrower.
inline constexpr int kRipOutputChildIndentExtra = 28 - 10;

// The style sheet of a queue card: the background shows the progress as a
// hard-edged fill from the left; 0 and 100 give the plain colour.
QString queue_card_style(bool selected, bool ready, int progress);

}  // namespace qor::qtui
