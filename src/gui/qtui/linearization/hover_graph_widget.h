#pragma once

// What the draft and the final graph widgets share: the cross-hair cursor and
// the hover along the plot, which tells the owner when it starts, moves by
// more than 0.1 percentage points or ends.

#include <QSize>
#include <QSizePolicy>
#include <QWidget>

#include <functional>

namespace qor::qtui {

class HoverGraphWidget : public QWidget {
 public:
  ~HoverGraphWidget() override;

  // Ends a hover: repaint and tell; nothing when not hovering.
  void clear_hover();
  bool hovering() const { return hovering_; }
  // The hovered position along the plot, 0..100.
  float hover_percent() const { return hover_percent_; }

 protected:
  HoverGraphWidget(std::function<void()> hover_changed, QSize minimum, QSizePolicy::Policy vertical,
                   QWidget* parent);
  // A smaller move is only stored, so the next repaint still uses it.
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> hover_changed_;
  bool hovering_ = false;
  float hover_percent_ = 0.0f;
};

}  // namespace qor::qtui
