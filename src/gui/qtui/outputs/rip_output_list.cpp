// The RIP output list's own widgets and texts: the list, the header label
// with its draggable column borders, the toggle marker, the rows' texts and
// colours, the column widths and the queue card style.

#include "gui/qtui/outputs/rip_output_list.h"

#include "gui/runtime/output_send_state.h"
#include "gui/runtime/rip_queue_state.h"

#include "gui/common/dialog_helpers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace qor::qtui {
namespace {

// Put behind a verified send by rip_output_state_text, which first looks for it in the text so
// that the mark does not appear twice.
const QString kCheckMark = QStringLiteral("\u2713");

// Applied to the operator's widths, not to the drawn ones: the fit may draw a column wider or
// narrower than these ranges.
int clamp_detail(int width) { return std::clamp(width, kDetailColumnMin, kDetailColumnMax); }
int clamp_status(int width) { return std::clamp(width, kStatusColumnMin, kStatusColumnMax); }

bool is_child(const QueueRow& row) { return row.kind == "rip_output_child"; }
bool is_group(const QueueRow& row) { return row.kind == "rip_output_group"; }

// The two border positions of a header `width` pixels wide.
std::pair<int, int> header_borders(int width, int detail, int status) {
  // Each border sits where the gap before its column begins: 24 is the row's right margin of 16
  // plus a gap of 8. A header 500 wide with a detail of 152 and a status of 96 gives 500 - 96 - 24
  // = 380 and 380 - 152 - 8 = 220. In a narrow header the borders stop at 0 and may coincide.
  const int status_border = std::max(width - status - 24, 0);
  const int detail_border = std::max(status_border - detail - 8, 0);
  return {detail_border, status_border};
}

}  // namespace

RipOutputListWidget::~RipOutputListWidget() = default;
RipOutputChildIndentWidget::~RipOutputChildIndentWidget() = default;

// Neither flag has a setter, so a group shows its other state by getting a new marker when the
// rows are rebuilt.
RipOutputToggleMarkerWidget::RipOutputToggleMarkerWidget(bool is_group, bool expanded, QWidget* parent)
    : QWidget(parent), is_group_(is_group), expanded_(expanded) {}

RipOutputToggleMarkerWidget::~RipOutputToggleMarkerWidget() = default;

void RipOutputToggleMarkerWidget::paintEvent(QPaintEvent* /*event*/) {
  // A row that is no group still has the widget, left blank, so that its title starts level with a
  // group's title.
  if (!is_group_) return;
  QPainter painter(this);
  // A one pixel cosmetic pen without antialiasing keeps the strokes on whole pixels instead of
  // smearing them over two.
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(QColor(0x7f, 0x8b, 0x96));
  pen.setWidth(1);
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  // In a marker 10 pixels wide cx is 5, so the horizontal stroke runs from 2 to 8.
  const int cx = width() / 2;
  const int cy = height() / 2;
  painter.drawLine(cx - 3, cy, cx + 3, cy);
  if (!expanded_) painter.drawLine(cx, cy - 3, cx, cy + 3);
}

// Without tracking, move events come only while a button is down, and the cursor could not change
// when the pointer hovers over a border.
RipOutputColumnHeaderLabel::RipOutputColumnHeaderLabel(QWidget* parent) : QLabel(parent) { setMouseTracking(true); }

RipOutputColumnHeaderLabel::~RipOutputColumnHeaderLabel() = default;

// Does not run the resize callback, so the callback's receiver can hand the widths back here
// without starting a loop. It overwrites the drawn widths too, so a fit has to follow with
// set_shown_column_widths.
void RipOutputColumnHeaderLabel::set_column_widths(int detail_width, int status_width) {
  detail_width_ = clamp_detail(detail_width);
  status_width_ = clamp_status(status_width);
  shown_detail_ = detail_width_;
  shown_status_ = status_width_;
  update();
}

// No column range applies, only a floor of 0: a status width of 0 tells paintEvent that there are
// no columns to draw.
void RipOutputColumnHeaderLabel::set_shown_column_widths(int detail_width, int status_width) {
  shown_detail_ = std::max(0, detail_width);
  shown_status_ = std::max(0, status_width);
  update();
}

int rip_output_header_hit_test(const RipOutputColumnHeaderLabel& header, int x) {
  const auto [detail_border, status_border] =
      header_borders(header.width(), header.shown_detail_width(), header.shown_status_width());
  // The detail border is tested first and wins where the two lie close together. With borders at
  // 220 and 380, x from 215 to 225 gives 1 and x from 375 to 385 gives 2.
  if (std::abs(x - detail_border) <= 5) return 1;
  if (std::abs(x - status_border) <= 5) return 2;
  return 0;
}

void RipOutputColumnHeaderLabel::mousePressEvent(QMouseEvent* event) {
  const int x = qRound(event->position().x());
  // Another button counts as a miss, so QLabel handles its press and no drag begins.
  const int border = event->button() == Qt::LeftButton ? rip_output_header_hit_test(*this, x) : 0;
  if (border == 0) {
    QLabel::mousePressEvent(event);
    return;
  }
  dragged_border_ = border;
  // The start values stay untouched until the next press. Moves are measured from them, not from
  // the previous move, so the resizing that the callback triggers halfway cannot shift the drag's
  // origin.
  drag_start_x_ = x;
  // A drag starts from the column as drawn.
  drag_start_detail_ = shown_detail_;
  drag_start_status_ = shown_status_;
  event->accept();
}

// Without a drag a move just picks the cursor; during one it turns the distance from the press
// into a new width for a single column.
void RipOutputColumnHeaderLabel::mouseMoveEvent(QMouseEvent* event) {
  const int x = qRound(event->position().x());
  if (dragged_border_ == 0) {
    setCursor(rip_output_header_hit_test(*this, x) != 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    QLabel::mouseMoveEvent(event);
    return;
  }
  // Dragging a border to the left widens the column right of it.
  const int dx = x - drag_start_x_;
  if (dragged_border_ == 1) {
    // From a start of 152, a pointer 30 pixels to the left gives dx = -30 and a width of 182; 20
    // pixels to the right gives 132, which the clamp raises to 136.
    detail_width_ = clamp_detail(drag_start_detail_ - dx);
  } else {
    // The detail keeps its width here, so its border travels along with the status border.
    status_width_ = clamp_status(drag_start_status_ - dx);
  }
  // Only the dragged column is drawn at the operator's width; the other keeps the width the rows
  // last gave it. This comes before the callback, so that widths the callback reports back from a
  // fit are the ones that stay.
  shown_detail_ = dragged_border_ == 1 ? detail_width_ : shown_detail_;
  shown_status_ = dragged_border_ == 2 ? status_width_ : shown_status_;
  if (resize_callback_) resize_callback_(detail_width_, status_width_);
  update();
  event->accept();
}

void RipOutputColumnHeaderLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (dragged_border_ == 0) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  dragged_border_ = 0;
  const int x = qRound(event->position().x());
  // The pointer may have run past the border when the width reached its limit, so the cursor is
  // chosen afresh from where the button came up.
  setCursor(rip_output_header_hit_test(*this, x) != 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
  event->accept();
}

void RipOutputColumnHeaderLabel::leaveEvent(QEvent* event) {
  // The split cursor stays while a drag goes on, even if the pointer leaves the label.
  if (dragged_border_ == 0) setCursor(Qt::ArrowCursor);
  QLabel::leaveEvent(event);
}

void RipOutputColumnHeaderLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  // No rows, no columns: the lines would run through the empty list's text.
  if (shown_status_ <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor(0x24, 0x2a, 0x31), 1));
  // The same positions as in rip_output_header_hit_test, so a border can be grabbed where its line
  // is drawn.
  const auto [detail_border, status_border] = header_borders(width(), shown_detail_, shown_status_);
  // A label lower than 12 pixels gets a line of one point rather than one that runs upwards.
  const int bottom = std::max(6, height() - 6);
  painter.drawLine(detail_border, 6, detail_border, bottom);
  painter.drawLine(status_border, 6, status_border, bottom);
}

namespace {

// A send that ended where nobody knows whether the printer has it: the
// operator decides, so the row stands out from the sent ones.
const QColor kRipInterruptedColour(0xff, 0xc4, 0x6b);

// What the status column and the colours make of a row's status: the text read
// as a send state (an output row) or a queue state (a job), never by the words
// it contains, so that a text that is neither is no state.
enum class RowStatus {
  other,        // ready, queued, running, completed, or no state
  interrupted,  // the operator decides
  failed,
  partially_sent,
  sending,  // its bytes go or are being stopped: shown as it is, grey
  waiting,  // shown as it is
  sent,
};

// The send states are tried first, so a text that both parsers know gets its meaning as a send.
// The queue state matters only when the text gave no send state.
RowStatus row_status(const QueueRow& row) {
  using gui::runtime::OutputSendState;
  if (const auto send = gui::runtime::parse_output_send_state(row.status)) {
    switch (*send) {
      case OutputSendState::interrupted:
        return RowStatus::interrupted;
      case OutputSendState::send_failed:
      case OutputSendState::verify_failed:
        return RowStatus::failed;
      case OutputSendState::partially_sent:
        return RowStatus::partially_sent;
      case OutputSendState::sending:
      case OutputSendState::cancelling:
        // A send being cancelled keeps the grey of a running send, whereas a cancelling job below
        // counts as waiting and takes the colour of its row kind.
        return RowStatus::sending;
      case OutputSendState::waiting_printer:
      case OutputSendState::waiting:
        return RowStatus::waiting;
      case OutputSendState::sent:
      case OutputSendState::sent_verified:
        return RowStatus::sent;
      case OutputSendState::ready:
      case OutputSendState::queued:
        return RowStatus::other;
    }
  }
  const auto queue = gui::runtime::parse_rip_queue_state(row.status);
  if (queue == gui::runtime::RipQueueState::failed) return RowStatus::failed;
  if (queue == gui::runtime::RipQueueState::cancelling) return RowStatus::waiting;
  return RowStatus::other;
}

}  // namespace

// Builds the text in three steps: the word for the state, then the percentage, then the check
// mark.
QString rip_output_state_text(const QueueRow& row, UiLanguage language) {
  const QString status = to_qstring(row.status);
  QString text;
  switch (row_status(row)) {
    case RowStatus::interrupted:
      // Short, so that the column keeps its width; the tool tip has the reason.
      text = ui_text_bilingual(language, "Interrupted", "Прервано");
      break;
    case RowStatus::failed:
      text = ui_text_bilingual(language, "Failed", "Ошибка");
      break;
    case RowStatus::partially_sent:
      text = ui_text_bilingual(language, "Partially sent", "Отправлено частично");
      break;
    case RowStatus::sending:
    case RowStatus::waiting:
      text = status;
      break;
    case RowStatus::sent:
      text = ui_text_bilingual(language, "Sent", "Отправлено");
      break;
    case RowStatus::other:
      // Tested before sendable, so a row with both flags reads as running.
      if (row.in_progress) {
        text = ui_text_bilingual(language, "Running", "Выполняется");
      } else if (row.sendable) {
        text = ui_text_bilingual(language, "Ready", "Готово");
      } else {
        text = status;
      }
      break;
  }
  // 0 and 100 add nothing to the word. A running row at 40 reads "Running 40%", and without a word
  // the percentage stands alone.
  if (row.progress_percent >= 1 && row.progress_percent <= 99) {
    const QString percent = QStringLiteral("%1%").arg(row.progress_percent);
    text = text.isEmpty() ? percent : text + u' ' + percent;
  }
  // Asked of the status itself, because row_status makes one value of sent and sent_verified.
  const bool verified = gui::runtime::output_send_state_is(row.status, gui::runtime::OutputSendState::sent_verified);
  if (verified && !text.contains(kCheckMark)) text = text.isEmpty() ? kCheckMark : text + u' ' + kCheckMark;
  return text;
}

QColor rip_output_state_colour(const QueueRow& row) {
  switch (row_status(row)) {
    case RowStatus::interrupted:
      return kRipInterruptedColour;
    case RowStatus::failed:
      return QColor(0xff, 0x9b, 0x9b);
    case RowStatus::partially_sent:
      return QColor(0xcf, 0xe8, 0xa8);
    case RowStatus::sending:
      return QColor(0xc2, 0xcc, 0xd6);
    case RowStatus::sent:
      return QColor(0xa8, 0xb2, 0xbd);
    case RowStatus::waiting:
    case RowStatus::other:
      break;
  }
  // Child before sendable: a sheet that can be sent keeps the muted child colour.
  if (is_child(row)) return QColor(0x5f, 0x8d, 0xa8);
  if (row.sendable) return QColor(113, 190, 255);
  return QColor(0xc2, 0xcc, 0xd6);
}

// Gives the same colours as rip_output_state_colour except for a partial send, so a colour changed
// in one has to be changed in the other.
QColor rip_output_label_colour(const QueueRow& row) {
  switch (row_status(row)) {
    case RowStatus::interrupted:
      return kRipInterruptedColour;
    case RowStatus::failed:
      return QColor(0xff, 0x9b, 0x9b);
    case RowStatus::sending:
      return QColor(0xc2, 0xcc, 0xd6);
    // No colour of its own for a partial send.
    case RowStatus::partially_sent:
    case RowStatus::sent:
      return QColor(0xa8, 0xb2, 0xbd);
    case RowStatus::waiting:
    case RowStatus::other:
      break;
  }
  if (!is_child(row) && row.sendable) return QColor(0x71, 0xbe, 0xff);
  if (is_child(row)) return QColor(0x5f, 0x8d, 0xa8);
  return QColor(0xc2, 0xcc, 0xd6);
}

QString rip_output_title_text(const QueueRow& row, UiLanguage language) {
  const QString text = to_qstring(row.title.empty() ? row.detail : row.title);
  if (!is_child(row)) return text;
  const QString lower = text.toLower();
  // The search ignores case and takes the last match. "Nest A Sheet 12" matches at 7, the digits
  // start at 13 and end before 15, and the result is "Sheet 12". Without digits after that last
  // match the whole text is returned.
  const qsizetype at = lower.lastIndexOf(QLatin1String("sheet"));
  if (at < 0) return text;
  qsizetype i = at + 5;
  while (i < text.size() && text.at(i).isSpace()) ++i;
  qsizetype end = i;
  while (end < text.size() && text.at(end).isDigit()) ++end;
  if (end == i) return text;
  return ui_text_bilingual(language, "Sheet %1", "Лист %1").arg(text.mid(i, end - i));
}

QString rip_output_detail_text(const QueueRow& row) {
  // With no title the first column already shows the detail, so it is not repeated here.
  if (row.title.empty()) return {};
  const QString detail = to_qstring(row.detail);
  if (!is_group(row)) return detail;
  // "4 sheets | 60 x 90" becomes "60 x 90"; the 3 below is the separator's length.
  const qsizetype at = detail.indexOf(QLatin1String(" | "));
  return at < 0 ? detail : detail.mid(at + 3);
}

long long rip_output_logical_count(const std::vector<QueueRow>& rows) {
  long long count = 0;
  for (const QueueRow& row : rows) {
    if (is_child(row)) continue;
    // A group of 3 with its 3 sheet rows and one job gives 3 + 0 + 1 = 4.
    count += is_group(row) && row.file_count >= 2 ? row.file_count : 1;
  }
  return count;
}

QString queue_card_style(bool selected, bool ready, int progress) {
  const int p = std::clamp(progress, 0, 100);
  const QString base = (selected ? QColor(31, 44, 59) : QColor(20, 23, 28)).name();
  const QString fill = (ready ? QColor(41, 78, 112) : QColor(47, 74, 105)).name();
  QString background = base;
  if (p != 0 && p != 100) {
    const double edge = p / 100.0;
    // Two stops 0.001 apart make the edge look hard: at 40 the fill runs to 0.399 and the base
    // starts at 0.400. QString::number writes a decimal point whatever the locale, as the style
    // sheet syntax requires.
    background = QStringLiteral("qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 %1, stop:%2 %1, stop:%3 %4, stop:1 %4)")
                     .arg(fill, QString::number(std::max(0.0, edge - 0.001), 'f', 3), QString::number(edge, 'f', 3),
                          base);
  }
  return QStringLiteral(
             "QFrame#queueCard {  border: none;  border-bottom: 1px solid #2b323a;  background: %1;}"
             "QLabel#queueTitle {  border: none;  background: transparent;  color: #c8d0d8;  font-weight: 700;}"
             "QLabel#queueState, QLabel#queueDetail {  border: none;  background: transparent;  color: #8f99a3;}"
             "QPushButton#queueCancelButton {  background: #1a1e24;  border: 1px solid #3f7fd6;  "
             "border-radius: 4px;  color: #c8d0d8;  padding: 2px 9px;}"
             "QPushButton#queueCancelButton:hover {  background: #242a31;}"
             "QPushButton#queueCancelButton:pressed {  background: #2f6fc4;}")
      .arg(background);
}
// Both ways out return three widths that add up to the room. The first serves a room that holds
// the needs, the second one that does not.
RipOutputColumns rip_output_column_widths(int room, int title_need, int detail_need, int status_need,
                                          int detail_preferred, int status_preferred) {
  room = std::max(0, room);
  title_need = std::max(0, title_need);
  detail_need = std::max(0, detail_need);
  status_need = std::max(0, status_need);
  int detail = std::max(detail_preferred, detail_need);
  int status = std::max(status_preferred, status_need);
  // With needs of 200, 100 and 90, preferences of 152 and 96 and a room of 420, over is 200 + 152
  // + 96 - 420 = 28. The detail gives up 28 of its spare 52 and becomes 124, the status keeps 96
  // and the title gets its 200.
  int over = title_need + detail + status - room;
  // The preferred widths give way first, the detail's before the status's.
  const int detail_slack = std::min(std::max(over, 0), detail - detail_need);
  detail -= detail_slack;
  over -= detail_slack;
  const int status_slack = std::min(std::max(over, 0), status - status_need);
  status -= status_slack;
  over -= status_slack;
  if (over <= 0) return {room - detail - status, detail, status};

  // A state word is never cut: the status takes what it needs, the title
  // keeps a few letters (the row's tool tip names it whole).
  constexpr int kTitleLeast = 40;
  status = std::min(status_need, std::max(0, room - kTitleLeast));
  const int rest = room - status;
  // With the same needs and a room of 300, the status takes 90 and leaves 210; the title reserves
  // 110 and the detail gets 100. In a room of 100 the status is held to 60, the title gets 40 and
  // the detail nothing.
  int title = std::min({title_need, 110, rest});
  detail = std::min(detail_need, rest - title);
  // The title also takes what the detail did not need of the rest, so it can end up above its 110.
  title = rest - detail;
  return {title, detail, status};
}

}  // namespace qor::qtui
