#pragma once

// The program's identity and style, applied once to the test run's QApplication.

#include "gui/common/application_style.h"

#include <QApplication>

namespace qor::test {

inline QApplication& styled_app() {
  static QApplication* app = [] {
    auto* a = qtui::qt_application();
    qtui::apply_application_identity(*a);
    return a;
  }();
  return *app;
}

}  // namespace qor::test
