#pragma once

// How the runners of the linearization dialogs run one: over the native
// parent window, which is out of use meanwhile (and given back also when the
// run throws), with the dark title bar.

#include "gui/common/dialog_helpers.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace qor::qtui {

// 0 accepted, 1 rejected, 2 no QApplication (nothing built then).
int run_modal_over_native_window(NativeWindowHandle parent, const std::function<std::unique_ptr<QDialog>()>& make);

}  // namespace qor::qtui
