#include "gui/runtime/runtime_areas.h"

#include "gui/runtime/command_router.h"
#include "gui/runtime/workspace/path_imports.h"

namespace qor::gui::runtime {

bool RuntimeAreas::path_imports_pending() const { return parts_.path_imports->pending(); }

qtui::UiLanguage RuntimeAreas::ui_language() const { return parts_.command_router->ui_language(); }

}  // namespace qor::gui::runtime
