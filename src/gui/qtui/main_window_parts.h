#pragma once

// Pieces the main window's files share: the one-pixel splitters, the log
// line colouring and the panel styles.

#include <QSplitter>
#include <QSplitterHandle>
#include <QSyntaxHighlighter>

#include <cstdint>
#include <string>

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

 private:
  void update_cursor(const QPoint& pos);
};

class ResizeSplitter : public QSplitter {
 public:
  using QSplitter::QSplitter;

 protected:
  QSplitterHandle* createHandle() override;
};

// 1-pixel handles with the arrow cursor from handle 1 on; null is ignored.
void style_splitter_handles(QSplitter* splitter);

class LogLineHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  void highlightBlock(const QString& text) override;
};

// The lists' change signatures: FNV-1a style, 64 bits, from 0x14650fb0739d0383.
inline constexpr std::uint64_t kListSignatureStart = 0x14650fb0739d0383ULL;
inline constexpr std::uint64_t kListSignaturePrime = 0x100000001b3ULL;
// One text hashed alone, byte by byte, before it is mixed into a signature.
std::uint64_t list_signature_text_hash(const std::string& text);

// The rules of the preparation cards and their controls.
QString preparation_card_style_sheet();

// An item that takes part in selections, drags and menus: selectable, with a
// non-empty id (role 256).
bool list_item_has_id(const QListWidgetItem* item);

// "mainPanel": no border on #14171c. No parent.
QFrame* make_main_panel_frame();
// "sectionTitle": the muted heading over a list. No parent.
QLabel* make_section_title(const QString& text);

}  // namespace qor::qtui
