#pragma once

// Pieces the main window's files share: the one-pixel splitters, the log
// line colouring, the panel styles and the label that cuts its text.

#include "gui/qtui/preparation/preparation_list_view.h"
#include "gui/qtui/shared/elided_label.h"
#include "gui/qtui/shared/panel_frames.h"

#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QSplitterHandle>
#include <QSyntaxHighlighter>

#include <cstdint>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QListWidgetItem;
class QTextDocument;

namespace qor::qtui {

// True when `pos` (along the splitter's axis) lies within 8 pixels of the
// middle of a handle `extent` pixels thick: only there does a press drag.
bool is_near_handle_middle(int pos, int extent);

class ResizeSplitterHandle : public QSplitterHandle {
 public:
  ResizeSplitterHandle(Qt::Orientation orientation, QSplitter* parent);
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void update_cursor(const QPoint& pos);
  // While a handle is dragged, only the two panes beside it change: the
  // others keep their size as their minimum until the release.
  void hold_far_panes();
  void release_far_panes();

  struct HeldPane {
    QPointer<QWidget> pane;
    int minimum = 0;
  };
  std::vector<HeldPane> held_;
};

class ResizeSplitter : public QSplitter {
 public:
  using QSplitter::QSplitter;

 protected:
  QSplitterHandle* createHandle() override;
};

// The starting and least widths of the file list and the RIP output panes.
// The file list may give way to its least width, so that beside the RIP
// output pane the preview keeps room for its whole row of buttons in the
// window a first start opens on a 1240 x 780 screen (1160 pixels wide); its
// cards cut their names and sizes to fit.
inline constexpr int kPreparationPaneWidth = 310;
inline constexpr int kPreparationPaneLeastWidth = 270;
inline constexpr int kQueuePaneWidth = 330;

// The preview's overlay buttons: one with a text, and one with an icon alone.
inline constexpr int kOverlayTextButtonWidth = 116;
inline constexpr int kOverlayIconButtonWidth = 38;

// 1-pixel handles with the arrow cursor from handle 1 on; null is ignored.
void style_splitter_handles(QSplitter* splitter);

class LogLineHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  void highlightBlock(const QString& text) override;
};

// The lists' change signatures are 64-bit FNV-1a from kFnv1a64SeededStart
// (core/fnv1a.h); a text is hashed alone, byte by byte, before it is mixed in.

}  // namespace qor::qtui
