#pragma once

// Answers the popup menus the code under test is about to run, as an
// operator clicks them: for each menu that opens, its entries are recorded
// and the next text of `picks` is clicked (an entry with a submenu opens it;
// the submenu takes the next pick). With no pick left the menu is closed. A
// menu still open after the time limit fails the test and is closed.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>

namespace qor::test {

class PopupDriver : public QObject {
 public:
  explicit PopupDriver(QStringList picks, std::chrono::milliseconds limit = std::chrono::seconds(5))
      : picks_(std::move(picks)), deadline_(std::chrono::steady_clock::now() + limit) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }

  // The entries of each menu that opened, in order; "-" for a separator.
  const std::vector<QStringList>& menus() const { return menus_; }
  // The position each menu opened at (global, logical).
  const std::vector<QPoint>& positions() const { return positions_; }

 private:
  void poll() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (std::chrono::steady_clock::now() >= deadline_) {
      timer_.stop();
      if (menu != nullptr) {
        ADD_FAILURE() << "a menu is still open after the time limit";
        menu->close();
      }
      return;
    }
    if (menu == nullptr || !menu->isVisible() || menu == handled_) return;
    handled_ = menu;
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    menus_.push_back(texts);
    positions_.push_back(menu->pos());
    if (picks_.isEmpty()) {
      menu->close();
      return;
    }
    const QString pick = picks_.takeFirst();
    for (QAction* action : menu->actions()) {
      if (action->text() != pick) continue;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
    ADD_FAILURE() << "no entry " << pick.toStdString();
    menu->close();
  }

  QStringList picks_;
  std::chrono::steady_clock::time_point deadline_;
  QTimer timer_;
  QPointer<QMenu> handled_;
  std::vector<QStringList> menus_;
  std::vector<QPoint> positions_;
};

}  // namespace qor::test
