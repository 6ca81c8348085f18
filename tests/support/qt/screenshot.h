#pragma once

// Screenshots of widgets for checks in code, kept as PNG in the test's private
// folder ("screenshots/<name>.png"; ZELVO_KEEP_TEST_DIR keeps it for people).

#include "support/rgb_image.h"

#include <string>

class QWidget;

namespace qor::test {

RgbImage grab_widget(QWidget& widget, const std::string& name);

}  // namespace qor::test
