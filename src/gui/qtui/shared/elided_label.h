#pragma once

// The one-line label that cuts its text to fit, and the queries of rows that
// hold such labels. UI thread only.

#include <QLabel>
#include <QListWidget>
#include <QList>
#include <QString>

class QHelpEvent;

namespace qor::qtui {

// A one-line label that never asks for more room than its row gives it: a
// text too long for its width is drawn cut with "…", while text() keeps the
// whole text for tool tips and for code that reads it back.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  ~ElidedLabel() override;

  // Width 0: the row decides how wide the label is.
  QSize minimumSizeHint() const override;
  // The width the whole text needs, margins included.
  int needed_width() const;
  // The text as drawn at the current width.
  QString shown_text() const;
  bool is_elided() const { return shown_text() != text(); }
  // Where a text too long is cut; the end by default.
  void set_elide_mode(Qt::TextElideMode mode) {
    elide_mode_ = mode;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode elide_mode_ = Qt::ElideRight;
};

// The cut-to-fit labels among the children of `row` (a plain QLabel beside
// them is not one: the class has no meta-object of its own, so findChildren
// cannot tell them apart).
QList<ElidedLabel*> elided_labels_in(const QWidget* row);
// The cut-to-fit label of that name among the children of `row`, or null.
ElidedLabel* elided_label_named(const QWidget* row, const QString& name);

// The tool tip of a row widget: `base`, then, one per line, the whole text
// of every cut label in it that `base` does not hold already.
QString tool_tip_with_elided_texts(const QWidget* row, const QString& base);
// Shows the tool tip of the list's row under `help` (its item's tool tip
// with the whole of every text its row widget cuts), or hides one without
// a text; false over no row, where the list answers the event itself.
bool show_row_tool_tip(QListWidget* list, const QHelpEvent* help);


}  // namespace qor::qtui
