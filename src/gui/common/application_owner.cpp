/*
 * Decides whether the process gets a new QApplication, uses the one it has, or does without. The
 * platform is probed before construction because Qt aborts when it finds no usable one. Only an
 * application made here is stored in owned_application, which is what destruction deletes.
 */
#include "gui/common/application_owner.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace qor::qtui {
namespace {

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool x_display_accepts_connection() {
  if (!env_set("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);  // also frees a failed connection
  return ok;
}

}  // namespace

bool qt_platform_available() {
  // The tests stop at the first that holds, so a set QT_QPA_PLATFORM skips the trial connection to
  // the X server.
  return env_set("QT_QPA_PLATFORM") || x_display_accepts_connection() || env_set("WAYLAND_DISPLAY");
}

void ApplicationOwnerDeleter::operator()(ApplicationOwner* owner) const { destroy_application_owner(owner); }

void create_application_owner(ApplicationOwnerHandle& holder) {
  holder.reset(new ApplicationOwner);
  ApplicationOwner& owner = *holder;
  QCoreApplication* instance = QCoreApplication::instance();
  if (auto* existing = qobject_cast<QApplication*>(instance)) {
    apply_application_identity(*existing);
    owner.application = existing;
    return;
  }
  // An instance that reaches this line is not a QApplication, and Qt allows only one application
  // object per process.
  if (instance != nullptr || !qt_platform_available()) return;
  delete owner.owned_application;
  owner.owned_application = nullptr;
  owner.owned_application = new QApplication(owner.argc, owner.argv);
  restore_c_numeric_locale();
  owner.application = owner.owned_application;
  owner.owns = true;
  apply_application_identity(*owner.application);
}

void destroy_application_owner(ApplicationOwner* owner) {
  if (owner == nullptr) return;
  delete owner->owned_application;  // an adopted application is never deleted
  delete owner;
}

}  // namespace qor::qtui
