/*
 * Answers the window's language from the command router, whose full type the header only
 * forward-declares.
 */
#include "gui/runtime/runtime_areas.h"

#include "gui/runtime/command_router.h"

namespace qor::gui::runtime {

qtui::UiLanguage RuntimeAreas::ui_language() const { return parts_.command_router->ui_language(); }

}  // namespace qor::gui::runtime
