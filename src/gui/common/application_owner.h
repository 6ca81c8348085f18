#pragma once

// The one QApplication of zelvo_gui: created with the program's identity when
// there is none, adopted when one exists, and refused when the process holds
// an application object of another kind. Also what the platform dialogs use
// to have an application for one call before the program has made its own.

#include "gui/common/application_style.h"

#include <memory>

namespace qor::qtui {

// Frees the owner through destroy_application_owner.
struct ApplicationOwnerDeleter {
  void operator()(ApplicationOwner* owner) const;
};
using ApplicationOwnerHandle = std::unique_ptr<ApplicationOwner, ApplicationOwnerDeleter>;

// Fills `holder` with a new owner (replacing what it held). The owner holds no
// application when an object of another kind exists, or when no platform
// plug-in can be had: Qt would end the process instead of failing.
void create_application_owner(ApplicationOwnerHandle& holder);

// Deletes the application the owner created, if any, then the record.
void destroy_application_owner(ApplicationOwner* owner);

// Whether a QApplication can open a platform: QT_QPA_PLATFORM names one, the
// X display of DISPLAY accepts a connection, or WAYLAND_DISPLAY is set.
bool qt_platform_available();

}  // namespace qor::qtui
