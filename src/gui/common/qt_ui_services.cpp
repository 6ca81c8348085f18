/*
 * Plugs Qt implementations into the runtime's three seams: platform boxes, file choosers and UI
 * wait. The chooser adapter holds no state and passes its arguments on unchanged to the free
 * function of the same name.
 */
#include "gui/common/qt_ui_services.h"

#include "gui/common/file_dialogs.h"
#include "gui/common/platform_services.h"
#include "gui/common/ui_wait.h"
#include "gui/platform/file_chooser_seam.h"
#include "gui/platform/ui_wait_seam.h"

namespace qor::qtui {
namespace {

class QtFileChoosers final : public gui::FileChoosers {
 public:
  bool choose_folder(NativeWindowHandle parent, const char16_t* title, const std::string& initial_folder,
                     std::string& folder) override {
    // The qtui:: is needed here and in the methods below: unqualified, the name would find the
    // member itself and recurse without end.
    return qtui::choose_folder(parent, title, initial_folder, folder);
  }
  bool choose_open_file(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                        std::string& path) override {
    return qtui::choose_open_file(parent, title, filters, path);
  }
  bool choose_open_files(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                         std::vector<std::string>& paths) override {
    return qtui::choose_open_files(parent, title, filters, paths);
  }
  bool choose_save_file(NativeWindowHandle parent, const char16_t* title, const gui::FileFilters& filters,
                        const char16_t* default_suffix, const char16_t* default_name, std::string& path) override {
    return qtui::choose_save_file(parent, title, filters, default_suffix, default_name, path);
  }
};

}  // namespace

void install_qt_ui_services() {
  // Static because the seam keeps the bare address, which must stay valid for later calls; a
  // repeated install stores the same address again.
  static QtFileChoosers choosers;
  gui::runtime::set_platform_ui(&gui::runtime::qt_platform_ui());
  gui::set_file_choosers(&choosers);
  gui::set_ui_wait(&run_while_ui_waits);
}

}  // namespace qor::qtui
